// The data folder's files on the status port, compressed: which requests get gzip, that what
// they get inflates to the file, and that a file gzip would not shrink goes plain. From
// respond() and through a socket to a server on a thread of the test.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "http_get.h"
#include "relay/status/http_server.h"
#include "relay/status/request.h"

namespace brallo::relay::status {
namespace {

std::string inflateGzip(const std::string& bytes) {
    z_stream stream{};
    // A window of 15 plus 16 has zlib expect a gzip header and trailer rather than a bare zlib
    // stream.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "inflateInit2 failed";
    std::string out;
    char chunk[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int result = Z_OK;
    // Each pass inflates into the 64 KiB chunk and appends what it filled. The loop stops at the
    // end of the stream or on any other result, such as Z_BUF_ERROR once the input runs out.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    // Only a complete member with no bytes after it counts. Returning a message instead of the
    // text lets EXPECT_EQ show the failure as an unequal string.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? out : "not one whole gzip member";
}

class StatusFilesGzip : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::path(testing::TempDir()) /
               ("relay-data-files-" + std::to_string(::getpid()));
        // Clears a folder that an earlier run with the same process id may have left.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "maps");
        // A picture's long runs of one colour, and bytes no compressor can shrink.
        std::string picture(200000, '\0');
        // Runs of 4000 bytes each, cycling through the seven values 0, 30 up to 180. Bytes 0 to
        // 3999 are 0, bytes 4000 to 7999 are 30, and byte 28000 starts over at 0, giving 50 runs
        // in all.
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<char>(i / 4000 % 7 * 30);
        // A fixed seed makes the noise the same on every run.
        std::mt19937 random(12345);
        std::string noise(1014, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        write("maps/map1.p2.bmp", picture);
        write("l.bmp", noise);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        // files_ keys the expected content by its path under the data folder.
        files_[name] = bytes;
    }

    std::filesystem::path dir_;
    std::map<std::string, std::string> files_;
    SnapshotBox box_;
};

TEST_F(StatusFilesGzip, GzipWhenAcceptedAndSmaller) {
    struct Case {
        std::string path, acceptEncoding;
        bool gzip;
    };
    const std::vector<Case> cases = {
        {"/data/maps/map1.p2.bmp", "gzip, deflate, br", true},
        {"/data/maps/map1.p2.bmp", "", false},
        {"/data/maps/map1.p2.bmp", "deflate, br", false},
        {"/data/maps/map1.p2.bmp", "br;q=1.0, GZIP;q=0.5", true},
        {"/data/maps/map1.p2.bmp", "gzip;q=0", false},
        {"/data/maps/map1.p2.bmp", "gzip; q=0.000, *", false},
        {"/data/maps/map1.p2.bmp", "x-gzip", true},
        {"/data/maps/map1.p2.bmp", "*", true},
        {"/data/maps/map1.p2.bmp", "*;q=0", false},
        {"/data/maps/map1.p2.bmp", "identity", false},
        {"/data/l.bmp", "gzip", false},  // gzip would make it larger
    };
    DataFiles files(dir_.string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " with Accept-Encoding: " + c.acceptEncoding);
        // Strips everything up to and including "/data/", so "/data/maps/map1.p2.bmp" becomes
        // "maps/map1.p2.bmp", the key that write used.
        const std::string& original = files_.at(c.path.substr(c.path.rfind("/data/") + 6));
        // acceptsGzip turns the header value into the flag respond takes, so the cases test the
        // header parsing and the choice together.
        HttpResponse r = respond("GET", c.path, box_, &files, acceptsGzip(c.acceptEncoding));
        ASSERT_EQ(r.code, 200);
        ASSERT_TRUE(r.file);
        EXPECT_EQ(r.gzip, c.gzip);
        // Only a file that has a compressed form answers differently by Accept-Encoding.
        EXPECT_EQ(r.vary, c.path != "/data/l.bmp");
        if (c.gzip) {
            // The picture must shrink below a twentieth of its size, that is under 10000 of its
            // 200000 bytes.
            EXPECT_LT(r.file->size(), original.size() / 20);
            EXPECT_EQ(inflateGzip(*r.file), original);
        } else {
            EXPECT_EQ(*r.file, original);
        }
    }
}

TEST_F(StatusFilesGzip, TheServersAnswerNamesTheEncodingAndItsLength) {
    // Port 0 lets the system pick a free port, which is read back through port().
    HttpServer server("127.0.0.1", 0, box_, dir_.string());
    auto fetch = [&](const std::string& method, const std::string& acceptEncoding) {
        support::RawConnection connection(server.port());
        // With no Accept-Encoding, the request ends right after Host, and its empty line comes
        // from the final CRLF appended here.
        EXPECT_TRUE(connection.write(method + " /data/maps/map1.p2.bmp HTTP/1.1\r\nHost: x\r\n" +
                                     acceptEncoding + "\r\n"));
        std::string reply = connection.readAll();
        const std::size_t end = reply.find("\r\n\r\n");
        EXPECT_NE(end, std::string::npos) << reply.substr(0, 200);
        // The head keeps the last header's CRLF so that each header can be sought as "\r\n…\r\n".
        // The body is everything after the blank line.
        return std::pair(reply.substr(0, end + 2), reply.substr(std::min(end + 4, reply.size())));
    };
    const std::string& picture = files_.at("maps/map1.p2.bmp");
    auto [head, body] = fetch("GET", "Accept-Encoding: gzip, deflate\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << head;
    EXPECT_EQ(inflateGzip(body), picture);

    auto [headOnly, none] = fetch("HEAD", "Accept-Encoding: gzip\r\n");
    // A HEAD request announces the same length as the gzip body of the GET but sends no body.
    EXPECT_NE(headOnly.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos)
        << headOnly;
    EXPECT_EQ(none, "");

    auto [plainHead, plainBody] = fetch("GET", "");
    EXPECT_EQ(plainHead.find("Content-Encoding"), std::string::npos) << plainHead;
    // The plain answer still names Vary, since the same path is gzipped for other requests.
    EXPECT_NE(plainHead.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos) << plainHead;
    EXPECT_EQ(plainBody, picture);
}

}  // namespace
}  // namespace brallo::relay::status

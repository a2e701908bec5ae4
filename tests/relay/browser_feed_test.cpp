// Browser spectators of the real relay: WebSockets on the status port's /watch/feed receive the
// spectator port's very stream (the record file's bytes), count against --spectator-limit, and
// every kind of hostile visitor (lying handshakes, unmasked, oversized and bad frames, one that
// never reads, a flood) is refused or dropped while a witness match keeps its pace.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "process.h"
#include "relay_process.h"
#include "spectator_client.h"
#include "test_client.h"

namespace brallo::relay::test {
namespace {

using support::Process;
using support::RelayProcess;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::uint16_t httpPort(const RelayProcess& relay) {
    std::smatch m;
    std::string log = relay.log();
    if (!std::regex_search(log, m, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)"))) return 0;
    return static_cast<std::uint16_t>(std::stoi(m[1]));
}

const std::string honestKey = "dGhlIHNhbXBsZSBub25jZQ==";

std::string upgrade(const std::string& headers) {
    return "GET /watch/feed HTTP/1.1\r\nHost: test\r\n" + headers + "\r\n";
}
const std::string honest = upgrade("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                                   honestKey + "\r\nSec-WebSocket-Version: 13\r\n");

// A frame as a browser sends it (masked), or with the mask bit left out.
std::string frame(int first, std::string_view payload, bool masked = true) {
    const std::string mask = "m4sk";
    std::string f(1, static_cast<char>(first));
    const char bit = masked ? static_cast<char>(0x80) : 0;
    if (payload.size() < 126) {
        f += static_cast<char>(bit | static_cast<char>(payload.size()));
    } else {
        f += static_cast<char>(bit | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    if (masked) f += mask;
    for (std::size_t i = 0; i < payload.size(); ++i)
        f += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
    return f;
}

// The payload of the server's binary frames in `bytes` (after the 101 head); `whole` says
// whether they end on a frame's end.
std::string payloadOf(std::string_view bytes, bool* whole = nullptr) {
    std::string out;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        EXPECT_EQ(static_cast<unsigned char>(bytes[at]), 0x82u);
        std::uint64_t n = static_cast<unsigned char>(bytes[at + 1]);
        EXPECT_LT(n & 0x80, 1u) << "a server frame must not be masked";
        std::size_t header = 2;
        if (n == 126) {
            if (at + 4 > bytes.size()) break;
            n = (std::uint64_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
                static_cast<unsigned char>(bytes[at + 3]);
            header = 4;
        } else if (n == 127) {
            if (at + 10 > bytes.size()) break;
            n = 0;
            for (std::size_t i = 2; i < 10; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at + i]);
            header = 10;
        }
        if (at + header + n > bytes.size()) break;
        out.append(bytes.substr(at + header, n));
        at += header + n;
    }
    if (whole) *whole = at == bytes.size();
    return out;
}

// The answer's head, line by line up to its empty line; what came so far when it ends early.
std::string answerHead(SpectatorClient& socket) {
    std::string head;
    while (auto line = socket.line()) {
        head += *line + "\n";
        if (*line == "\r") break;
    }
    return head;
}

// A browser spectator: the handshake, then frames.
struct Browser {
    SpectatorClient socket;
    std::string head;
    explicit Browser(std::uint16_t port, int receiveBuffer = 0) : socket(port, receiveBuffer) {
        socket.send(honest);
        head = answerHead(socket);
    }
    bool upgraded() const { return head.rfind("HTTP/1.1 101 ", 0) == 0; }
    /// Everything the relay sent after the 101 head, as stream bytes.
    std::string stream(std::chrono::milliseconds wait = 30s) { return payloadOf(socket.rest(wait)); }
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BrowserFeed, IsTheRecordStreamAndCountsAgainstTheSpectatorLimit) {
    fs::path dir = fs::temp_directory_path() / ("brallo-browser-feed-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        RelayProcess relay({"--players", "4", "--fill-bots-after", "0", "--tick-ms", "2",
                            "--record", dir.string(), "--http", "127.0.0.1:0", "--spectators",
                            "127.0.0.1:0", "--spectator-limit", "2"});
        const std::uint16_t http = httpPort(relay);
        const std::uint16_t port = spectatorPortOf(relay);
        ASSERT_NE(http, 0);
        Process player({BRALLO_BOT_PATH, relay.address(), "--ticks", "2000", "--data",
                        std::string(BRALLO_BINARY_DIR) + "/data"});
        ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
        Browser early(http);
        ASSERT_TRUE(early.upgraded()) << early.head;
        // The request in two fragments, as a browser may send it.
        early.socket.send(frame(0x01, "watch") + frame(0x80, " 1\n"));
        std::string fromStart;
        std::thread reader([&] { fromStart = early.stream(); });
        std::this_thread::sleep_for(1s);
        // A late browser and a plain spectator: the limit of two counts both kinds.
        Browser late(http);
        ASSERT_TRUE(late.upgraded());
        late.socket.send(frame(0x81, "watch 1\n"));
        // The event loop takes the browser over after its 101: once it watches, the limit is
        // reached.
        ASSERT_TRUE(relay.waitForLines("(WebSocket)) watches match 1", 2)) << relay.log();
        SpectatorClient third(port);
        EXPECT_NE(third.list().find("refused too many spectators"), std::string::npos);
        std::string fromLate = late.stream();
        reader.join();
        EXPECT_EQ(player.wait(30s), 0);
        ASSERT_TRUE(relay.waitForLines("match 1 ended", 1));
        std::string record;
        for (const auto& entry : fs::directory_iterator(dir)) record = readFile(entry.path());
        ASSERT_FALSE(record.empty());
        for (const std::string* got : {&fromStart, &fromLate}) {
            const std::size_t list = got->find("matches 1\n");
            ASSERT_NE(list, std::string::npos) << got->substr(0, 200);
            EXPECT_EQ(got->substr(list + 10), record) << "the record file byte for byte";
        }
        EXPECT_EQ(relay.logLines("(WebSocket)) watches match 1").size(), 2u) << relay.log();
    }
    fs::remove_all(dir);
}

// Two clients answering every tick at once: a match whose pace shows a blocked relay.
struct Witness {
    support::TestClient a, b;
    std::atomic<int> played = 0;
    std::atomic<bool> done = false;
    std::thread thread;
    explicit Witness(std::uint16_t port) : a(port), b(port) {
        a.setup();
        b.setup();
        thread = std::thread([this] {
            while (!done && !a.receiveTick().empty() && !b.receiveTick().empty()) {
                a.send("___");
                b.send("___");
                ++played;
            }
        });
    }
    ~Witness() {
        done = true;
        thread.join();
    }
};

TEST(BrowserFeed, HostileVisitorsAreRefusedOrDroppedAndTheMatchesKeepThePace) {
    // A millisecond a tick: live lines come fast enough to fill a stuck visitor's buffers soon.
    RelayProcess relay({"--tick-ms", "1", "--http", "127.0.0.1:0", "--spectator-cap", "4096"});
    const std::uint16_t http = httpPort(relay);
    ASSERT_NE(http, 0);
    auto witness = std::make_unique<Witness>(relay.port());
    ASSERT_TRUE(relay.waitForLines("match 1 started", 1));
    const auto start = std::chrono::steady_clock::now();
    const int before = witness->played;

    // Lying handshakes: an answer that refuses, and the connection closed.
    struct Lie {
        const char* name;
        std::string request;
        std::string answer;
    };
    const std::vector<Lie> lies = {
        {"no upgrade", upgrade("Connection: Upgrade\r\nSec-WebSocket-Key: " + honestKey +
                               "\r\nSec-WebSocket-Version: 13\r\n"),
         "HTTP/1.1 426"},
        {"an old version", upgrade("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                                   honestKey + "\r\nSec-WebSocket-Version: 8\r\n"),
         "HTTP/1.1 426"},
        {"a short key", upgrade("Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: abc\r\nSec-WebSocket-Version: 13\r\n"),
         "HTTP/1.1 400"},
        {"HTTP/1.0", "GET /watch/feed HTTP/1.0\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "HTTP/1.1 400"},
        {"a frame before the answer", honest + frame(0x81, "watch 1\n"), "HTTP/1.1 400"},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        SpectatorClient visitor(http);
        visitor.send(lie.request);
        std::string answer = visitor.rest(5s);
        EXPECT_EQ(answer.substr(0, lie.answer.size()), lie.answer) << answer;
        EXPECT_TRUE(visitor.closedByRelay());
    }

    // Bad frames after an honest handshake: the spectator is dropped with the reason.
    struct Bad {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    std::string huge = "\x81\xFF";
    huge += std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8) + "mask";
    const std::vector<Bad> bad = {
        {"unmasked", frame(0x81, "watch 1\n", false), "an unmasked frame"},
        {"oversized", huge, "a message over 1024 bytes"},
        {"a fragmented ping", frame(0x09, "x"), "a fragmented control frame"},
        {"a reserved bit", frame(0xC1, "watch 1\n"), "reserved bits"},
        {"a lone continuation", frame(0x80, "watch 1\n"), "a continuation"},
        {"not a watch line", frame(0x81, "hello\n"), ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        Browser visitor(http);
        ASSERT_TRUE(visitor.upgraded()) << visitor.head;
        visitor.socket.send(b.bytes);
        visitor.socket.rest(5s);
        EXPECT_TRUE(visitor.socket.closedByRelay());
        if (!b.reason.empty()) {
            EXPECT_TRUE(relay.waitForLines("WebSocket: " + b.reason, 1)) << relay.log();
        }
    }
    EXPECT_EQ(relay.logLines("refused: not \"watch N\"").size(), 1u) << relay.log();

    // One that never reads while its match is live: dropped at the cap.
    {
        Browser stuck(http, 2048);
        ASSERT_TRUE(stuck.upgraded());
        stuck.socket.send(frame(0x81, "watch 1\n"));
        EXPECT_TRUE(relay.waitForLines("bytes of live lines not read", 1, 60s)) << relay.log();
    }
    // A flood: 200 honest handshakes at once, all answered (32 at a time) and all watching.
    {
        std::vector<std::unique_ptr<SpectatorClient>> crowd;
        for (int i = 0; i < 200; ++i) {
            crowd.push_back(std::make_unique<SpectatorClient>(http));
            crowd.back()->send(honest);
        }
        for (auto& c : crowd) {
            EXPECT_EQ(answerHead(*c).rfind("HTTP/1.1 101 ", 0), 0u);
            c->send(frame(0x81, "watch 1\n"));
        }
        // Each is a spectator: it watches, or (on a machine so busy that its watch line came
        // after ten seconds) is refused with a line, as on the spectator port.
        auto accounted = [&] {
            return relay.logLines("(WebSocket)) watches match 1").size() +
                   relay.logLines("(WebSocket)) refused").size();
        };
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (accounted() < 201 + 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        EXPECT_GE(accounted(), 201u + 1) << relay.logLines("watches").size() << " watch lines";
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The goal is 1,000 ticks a second, paced by the witness's round trips; a blocked loop
    // would make none. Loose for sanitizer builds on a busy machine.
    EXPECT_GE(witness->played - before, static_cast<int>(seconds * 30))
        << witness->played - before << " ticks in " << seconds << " s";
    EXPECT_TRUE(relay.process().running());
    EXPECT_TRUE(relay.logLines("match 1 ended").empty()) << relay.log();
}

}  // namespace
}  // namespace brallo::relay::test

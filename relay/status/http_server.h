// The status port: a small HTTP/1.1 server on a thread of its own that answers GET and HEAD for
// /metrics, /status and / from the latest published snapshot, the watching pages and the files
// they load from the data folder, and hands WebSocket feeds (/watch/feed) to the relay's event
// loop once their handshake is answered. Every connection has a size and a time limit and there
// are at most `maxConnections` at once, `maxPerAddress` from one address, so whoever reaches the
// port can hold a few of them for two seconds and no more; the relay's event loop never waits
// for it. Started by the relay's server when --http is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "snapshot.h"

namespace brallo::relay::status {

struct HttpResponse {
    int code = 200;
    std::string contentType;
    std::string body;
    /// A file's bytes, shared with the file cache; sent instead of `body` when set.
    std::shared_ptr<const std::string> file;
    bool gzip = false;  ///< `file` is gzip-compressed: "Content-Encoding: gzip"
    bool vary = false;  ///< another Accept-Encoding would get another answer
};

/// A file of the data folder as read, and compressed with gzip when that makes it smaller.
struct DataFile {
    std::shared_ptr<const std::string> plain;  ///< nullptr: no such file
    std::shared_ptr<const std::string> gzip;   ///< nullptr: gzip would not make it smaller
};

/// The files the pages load from the data folder, read and compressed once and kept (a few
/// megabytes: the map pictures are uncompressed BMP files that gzip makes 20 to 150 times
/// smaller).
class DataFiles {
  public:
    /// `dataDir`: the folder with web/, maps/ and the pictures; empty: no files.
    explicit DataFiles(std::string dataDir) : dir_(std::move(dataDir)) {}
    /// The file; `plain` is nullptr when it cannot be read or is larger than 64 MiB.
    DataFile get(const std::string& relative);

  private:
    std::string dir_;
    std::map<std::string, DataFile> cache_;
};

/// The path of the data folder's file that `path` asks for ("web/watch.js", "maps/map1.p2.bmp"),
/// or "" when it names none: only the pages' own files, the map texts and the pictures.
std::string dataFileOf(const std::string& path);

/// The answer to one request head's method and path (a pure function of the snapshot and the
/// files, for the tests). `gzip`: the request's Accept-Encoding allows gzip, so a file is sent
/// compressed when that makes it smaller.
HttpResponse respond(const std::string& method, const std::string& path, const SnapshotBox& box,
                     DataFiles* files = nullptr, bool gzip = false);

class HttpServer {
  public:
    static constexpr std::size_t maxConnections = 32;
    /// Connections one address may hold at once while they send nothing: one more makes its
    /// oldest silent one go, so a hold from one address leaves the others' scrapes their places.
    static constexpr std::size_t maxPerAddress = 8;
    static constexpr std::chrono::milliseconds connectionLimit{2000};

    /// A WebSocket connection whose handshake is answered: the descriptor (owned by the callee
    /// from now on) and the peer's "address:port". Called on the server's thread.
    using FeedHandler = std::function<void(int fd, std::string peer)>;

    /// Binds `host` (a name or an address, resolved now) at `port` (0: a free one) and starts
    /// serving. `dataDir` holds the pages' files; without `feeds` /watch/feed is not found.
    /// Throws std::runtime_error when it cannot listen.
    HttpServer(const std::string& host, std::uint16_t port, const SnapshotBox& box,
               std::string dataDir = "", FeedHandler feeds = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// "host:port" as bound, for the log.
    const std::string& address() const { return address_; }

  private:
    void serve();

    const SnapshotBox& box_;
    DataFiles files_;
    FeedHandler feeds_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::string address_;
    std::thread thread_;
};

}  // namespace brallo::relay::status

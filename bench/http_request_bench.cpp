// The status port's request reader on what it reads most: a browser's request for a page or a
// map picture, and the WebSocket upgrade of the watching page's feed. Each read is of the whole
// head as it came in one piece, the common case.
#include <benchmark/benchmark.h>

#include <string>

#include "relay/status/request.h"

namespace {

using brallo::relay::status::readRequestHead;
using brallo::relay::status::RequestHead;

// What Chromium sends for a map picture the page loads.
const std::string browserHead =
    "GET /data/maps/map1.p2.bmp HTTP/1.1\r\n"
    "Host: 192.0.2.7:8080\r\n"
    "Connection: keep-alive\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Accept: image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8\r\n"
    "Referer: http://192.0.2.7:8080/watch/12\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "\r\n";

// The page's feed: Chromium's upgrade request.
const std::string upgradeHead =
    "GET /watch/feed HTTP/1.1\r\n"
    "Host: 192.0.2.7:8080\r\n"
    "Connection: Upgrade\r\n"
    "Pragma: no-cache\r\n"
    "Cache-Control: no-cache\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36\r\n"
    "Upgrade: websocket\r\n"
    "Origin: http://192.0.2.7:8080\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
    "\r\n";

void read(benchmark::State& state, const std::string& bytes) {
    for (auto _ : state) {
        RequestHead head = readRequestHead(bytes);
        if (head.state != RequestHead::State::complete) state.SkipWithError("not complete");
        benchmark::DoNotOptimize(head);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_BrowserHead(benchmark::State& state) {
    read(state, browserHead);
}
void BM_UpgradeHead(benchmark::State& state) {
    read(state, upgradeHead);
}
BENCHMARK(BM_BrowserHead);
BENCHMARK(BM_UpgradeHead);

}  // namespace

BENCHMARK_MAIN();

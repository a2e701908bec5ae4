"""A stand-in for the Agones SDK sidecar's local HTTP API: answers POST /ready, /health and
/shutdown with 200 and appends each path to a file, one per line. Prints its port first.
Usage: fake_agones_sdk.py LOGFILE"""
import http.server
import sys

log_path = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        known = self.path in ("/ready", "/health", "/shutdown")
        with open(log_path, "a") as log:
            log.write(f"{self.path} {body.decode(errors='replace')}\n")
        self.send_response(200 if known else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        try:
            self.wfile.write(b"{}")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the wrapper may stop its pinger in the middle of a call

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()

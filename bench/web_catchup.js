// The browser page's WebAssembly module under node (the V8 engine of Chromium): how long a late
// joiner takes to catch up a whole recorded match (every tick played and every digest checked),
// and how long one frame takes to draw, for the page's 62.5 ticks per second live.
//
//   node bench/web_catchup.js DATA_DIR RECORD      (DATA_DIR: build/data, with web/ built)
'use strict';
const fs = require('fs');
const path = require('path');

(async () => {
  const [data, record] = process.argv.slice(2);
  const web = path.join(data, 'web');
  const BralloWatch = require(path.resolve(web, 'brallo-watch.js'));
  const M = await BralloWatch({wasmBinary: fs.readFileSync(path.join(web, 'brallo-watch.wasm'))});
  const c = (n, r, a) => M.cwrap(n, r, a);
  const bw = {
    open: c('bw_open', 'number', []), feed: c('bw_feed', null, ['number', 'number']),
    map: c('bw_map', 'string', []), setUp: c('bw_set_up', 'number', ['string']),
    play: c('bw_play', 'number', ['number']), verified: c('bw_verified', 'number', []),
    fault: c('bw_fault', 'string', []),
    draw: c('bw_draw', 'number', ['number', 'number', 'number', 'number', 'number']),
  };
  bw.open();
  const bytes = Buffer.concat([Buffer.from('brallo-spectate 1\nmatches 0\n'), fs.readFileSync(record)]);
  const chunk = 64 << 10;  // the relay's pieces of history
  const buffer = M._malloc(chunk);
  const feed = (from) => {
    const piece = bytes.subarray(from, Math.min(from + chunk, bytes.length));
    M.HEAPU8.set(piece, buffer);
    bw.feed(buffer, piece.length);
  };
  feed(0);
  const map = bw.map();
  M.FS.mkdirTree('/data/maps');
  for (const f of ['maps/' + map + '.txt', 'maps/' + map + '.fg.bmp', 'maps/' + map + '.p2.bmp',
                   'maps/' + map + '.p5.bmp', 'l.bmp', 'r.bmp', 'winner.bmp', 'loser.bmp'])
    M.FS.writeFile('/data/' + f, fs.readFileSync(path.join(data, f)));
  if (!bw.setUp('/data')) throw new Error(bw.fault());
  // As the page does: each piece fed and played as it arrives.
  const start = process.hrtime.bigint();
  for (let at = chunk; at < bytes.length; at += chunk) {
    feed(at);
    bw.play(40000);
  }
  const last = bw.play(1e12);
  const catchUp = Number(process.hrtime.bigint() - start) / 1e6;
  if (bw.fault()) throw new Error(bw.fault());
  const frames = 200;
  const drawStart = process.hrtime.bigint();
  for (let i = 0; i < frames; ++i) bw.draw(last - frames + i, i % 2, 4, 0, 1);
  const drawMs = Number(process.hrtime.bigint() - drawStart) / 1e6 / frames;
  console.log(JSON.stringify({ticks: last, recordBytes: bytes.length, verifiedDigests: bw.verified(),
                              catchUpMs: Math.round(catchUp), ticksPerSecond: Math.round(last / catchUp * 1000),
                              drawMsPerFrame: Number(drawMs.toFixed(2))}));
})().catch(e => { console.error('web_catchup: ' + e.message); process.exit(1); });

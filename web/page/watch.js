// The page of one match: its record stream over a WebSocket, played by the WebAssembly module
// (the viewer's playback and drawing), shown in the canvas as the followed player's client
// showed it, with the viewer's timeline below and its keys.
'use strict';

(async function () {
  const match = Number(location.pathname.split('/')[2]);
  const $ = id => document.getElementById(id);
  const statusLine = $('status'), warning = $('warning');
  document.title = 'Brallo: match ' + match;

  if (typeof BralloWatch === 'undefined')
    throw new Error('this relay was built without the page\'s WebAssembly module (-DBRALLO_WEB=ON)');
  const M = await BralloWatch();
  const fn = (name, ret, args) => M.cwrap(name, ret, args);
  const bw = {
    open: fn('bw_open', 'number', []),
    feed: fn('bw_feed', null, ['number', 'number']),
    closed: fn('bw_closed', null, []),
    headerRead: fn('bw_header_read', 'number', []),
    map: fn('bw_map', 'string', []),
    setUp: fn('bw_set_up', 'number', ['string']),
    players: fn('bw_players', 'number', []),
    play: fn('bw_play', 'number', ['number']),
    received: fn('bw_received', 'number', []),
    ended: fn('bw_ended', 'number', []),
    verified: fn('bw_verified', 'number', []),
    verifiedTick: fn('bw_verified_tick', 'number', []),
    fault: fn('bw_fault', 'string', []),
    mismatch: fn('bw_mismatch', 'number', []),
    decidedTick: fn('bw_decided_tick', 'number', []),
    winner: fn('bw_winner', 'number', []),
    tickAt: fn('bw_tick_at', 'number', ['number', 'number']),
    draw: fn('bw_draw', 'number', ['number', 'number', 'number', 'number', 'number']),
    frame: fn('bw_frame', 'number', []),
    band: fn('bw_band', 'number', []),
  };
  if (bw.open() !== 0) throw new Error('the module cannot start');

  // The view, as in brallo-view: a tick, a followed player, a speed in quarters of real time.
  const speeds = [1, 2, 4, 8, 16, 32, 64];
  const seekStep = Math.floor(5000 / 16), catchUpTicks = 30, jumpTicks = 250;
  const view = {tick: 0, player: 0, speed: 4, paused: false, following: true, band: true,
                clock: 0, drawn: ''};
  let setUpState = 'waiting', closed = false, buffer = 0, bufferSize = 0;
  // What scripts and benchmarks read (bralloState): bytes of the stream, frames drawn, and when
  // (performance.now()) the stream opened and the pictures were set up.
  const counts = {streamBytes: 0, frames: 0, opened: null, ready: null};
  // Ticks played at a time at most: a late join catches up over a few frames.
  const playBudget = 40000;

  // The stream: the spectator protocol as the spectator port speaks it, in binary messages.
  const ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                           '/watch/feed');
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => {
    counts.opened = performance.now();
    ws.send('watch ' + match + '\n');
  };
  ws.onmessage = event => {
    const bytes = new Uint8Array(event.data);
    counts.streamBytes += bytes.length;
    if (bytes.length > bufferSize) {
      if (buffer) M._free(buffer);
      bufferSize = Math.max(bytes.length, 1 << 16);
      buffer = M._malloc(bufferSize);
    }
    M.HEAPU8.set(bytes, buffer);
    bw.feed(buffer, bytes.length);
    if (setUpState === 'waiting' && bw.headerRead()) setUp();
    // Played (and checked) as it comes, also while the page is hidden and draws nothing.
    if (setUpState === 'ready') bw.play(playBudget);
  };
  ws.onclose = () => { closed = true; bw.closed(); };

  // The map's text and the pictures from the relay's data folder, into the module's files.
  async function setUp() {
    setUpState = 'loading';
    const map = bw.map();
    const files = ['maps/' + map + '.txt', 'maps/' + map + '.fg.bmp', 'maps/' + map + '.p2.bmp',
                   'maps/' + map + '.p5.bmp', 'l.bmp', 'r.bmp', 'winner.bmp', 'loser.bmp'];
    try {
      if (!map) throw new Error('no map in the configuration');
      const got = await Promise.all(files.map(async f => {
        const r = await fetch('/data/' + f);
        if (!r.ok) throw new Error('/data/' + f + ': ' + r.status);
        return new Uint8Array(await r.arrayBuffer());
      }));
      M.FS.mkdirTree('/data/maps');
      files.forEach((f, i) => M.FS.writeFile('/data/' + f, got[i]));
    } catch (e) {
      setUpState = 'failed';
      showWarning('The pictures of the match cannot be loaded: ' + e.message);
      return;
    }
    setUpState = bw.setUp('/data') ? 'ready' : 'failed';
    if (setUpState === 'ready') {
      counts.ready = performance.now();
      listPlayers();
    }
  }

  function showWarning(text) {
    if (warning.style.display === 'block') return;  // the first fault stays
    warning.textContent = text;
    warning.style.display = 'block';
  }

  function listPlayers() {
    const span = $('players');
    span.replaceChildren();
    for (let p = 0; p < bw.players(); ++p) {
      const b = document.createElement('button');
      b.textContent = 'player ' + p;
      b.onclick = () => { view.player = p; $('frame').focus(); };
      span.append(b);
    }
  }

  const newest = () => bw.play(0);
  function seek(tick) {
    view.tick = Math.max(0, Math.min(tick, newest()));
    view.following = false;
    view.clock = 0;
  }
  function key(k) {
    if (k >= '1' && k <= '9') {
      const p = k.charCodeAt(0) - 49;
      if (p < bw.players()) view.player = p;
    } else if (k === 'Tab') {
      view.player = (view.player + 1) % Math.max(1, bw.players());
    } else if (k === ' ') {
      view.paused = !view.paused;
    } else if (k === '+' || k === '=') {
      view.speed = speeds[Math.min(speeds.indexOf(view.speed) + 1, speeds.length - 1)];
    } else if (k === '-') {
      view.speed = speeds[Math.max(speeds.indexOf(view.speed) - 1, 0)];
    } else if (k === 'ArrowLeft') {
      seek(view.tick - seekStep);
    } else if (k === 'ArrowRight') {
      seek(view.tick + seekStep);
    } else if (k === 'Home') {
      seek(0);
    } else if (k === 'End') {
      view.tick = newest();
      view.following = true;
    } else if (k === 'h' || k === 'H') {
      view.band = !view.band;
      $('band').style.visibility = view.band ? 'visible' : 'hidden';
    } else {
      return false;
    }
    return true;
  }
  document.addEventListener('keydown', e => { if (key(e.key)) e.preventDefault(); });
  $('pause').onclick = () => key(' ');
  $('slower').onclick = () => key('-');
  $('faster').onclick = () => key('+');
  $('back').onclick = () => key('ArrowLeft');
  $('forward').onclick = () => key('ArrowRight');
  $('live').onclick = () => key('End');
  $('band').onclick = e => {
    const r = e.target.getBoundingClientRect();
    const t = bw.tickAt(Math.floor(e.clientX - r.left), Math.floor(e.clientY - r.top));
    if (t >= 0) seek(t);
  };

  const frameContext = $('frame').getContext('2d');
  const bandContext = $('band').getContext('2d');
  const frameImage = frameContext.createImageData(800, 600);
  const bandImage = bandContext.createImageData(800, 44);
  function draw() {
    const key = [view.tick, view.player, view.speed, view.paused, view.following,
                 newest(), bw.fault()].join(' ');
    if (key === view.drawn) return;
    view.drawn = key;
    ++counts.frames;
    view.tick = bw.draw(view.tick, view.player, view.speed, view.paused ? 1 : 0,
                        view.following ? 1 : 0);
    frameImage.data.set(M.HEAPU8.subarray(bw.frame(), bw.frame() + 800 * 600 * 4));
    frameContext.putImageData(frameImage, 0, 0);
    bandImage.data.set(M.HEAPU8.subarray(bw.band(), bw.band() + 800 * 44 * 4));
    bandContext.putImageData(bandImage, 0, 0);
  }

  function advance(ms) {
    const last = bw.play(playBudget);
    if (view.paused) return;
    const behind = last - view.tick;
    if (view.following && behind > jumpTicks) {
      view.tick = last;
      view.clock = 0;
      return;
    }
    // A tick is 16 ms at speed 1, that is 64 millisecond-quarters.
    view.clock += ms * view.speed * (view.following && behind > catchUpTicks ? 2 : 1);
    const ticks = Math.floor(view.clock / 64);
    view.clock -= ticks * 64;
    view.tick = Math.min(view.tick + ticks, last);
    if (view.tick >= last && !bw.ended()) view.following = true;
  }

  function report() {
    const fault = bw.fault();
    if (fault) {
      showWarning(bw.mismatch()
        ? 'Warning: this page does not play the match as the relay did (' + fault + ')'
        : 'The stream stopped: ' + fault);
    }
    let text = 'match ' + match + '  tick ' + view.tick + ' of ' + newest() + ' (' + bw.received() +
               ' received)  player ' + view.player + '  verified ' + bw.verified() +
               ' digests';
    if (bw.verified() > 0) text += ' (last at tick ' + bw.verifiedTick() + ')';
    if (bw.decidedTick() > 0) text += '  decided at tick ' + bw.decidedTick() + ': player ' +
                                      bw.winner() + ' wins';
    if (bw.ended()) text += '  match ended';
    else if (closed) text += '  connection closed';
    statusLine.textContent = text;
  }

  let before = performance.now();
  function frame(now) {
    const ms = Math.min(now - before, 250);
    before = now;
    if (setUpState === 'ready') {
      advance(ms);
      draw();
    }
    report();
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);

  // For scripts and tests: wait until `tick` is played, show it as `player` and read the
  // canvas back. Resolves to what the page shows and has checked.
  window.bralloCheck = async function (tick, player) {
    while (setUpState !== 'ready' || bw.play(playBudget) < tick) {
      if (bw.fault() || setUpState === 'failed' || (bw.ended() && newest() < tick))
        return {fault: bw.fault() || warning.textContent || 'the match ended at tick ' + newest(),
                played: newest()};
      await new Promise(r => setTimeout(r, 20));
    }
    view.paused = true;
    view.following = false;
    view.tick = tick;
    view.player = player;
    draw();
    const rgba = frameContext.getImageData(0, 0, 800, 600).data;
    let binary = '';
    for (let i = 0; i < rgba.length; i += 4)
      binary += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
    return {tick: view.tick, player: view.player, rgb: btoa(binary), played: newest(),
            received: bw.received(), verified: bw.verified(), verifiedTick: bw.verifiedTick(),
            ended: bw.ended() === 1, fault: bw.fault()};
  };
  // What the page shows and has checked, at once.
  window.bralloState = () => ({
    setUp: setUpState, tick: view.tick, following: view.following, played: newest(),
    received: bw.received(), verified: bw.verified(), verifiedTick: bw.verifiedTick(),
    ended: bw.ended() === 1, fault: bw.fault(), closed, streamBytes: counts.streamBytes,
    frames: counts.frames, opened: counts.opened, ready: counts.ready});
  // Waits until the stream has ended and every tick is played; the digest check's outcome.
  window.bralloFinish = async function () {
    while (!(bw.ended() && newest() === bw.received()) && !bw.fault() && !closed)
      await new Promise(r => setTimeout(r, 20));
    await new Promise(r => setTimeout(r, 50));
    bw.play(1e12);
    return {played: newest(), received: bw.received(), verified: bw.verified(),
            verifiedTick: bw.verifiedTick(), ended: bw.ended() === 1, fault: bw.fault(),
            mismatch: bw.mismatch() === 1, decidedTick: bw.decidedTick(), winner: bw.winner()};
  };
})().catch(e => {
  const w = document.getElementById('warning');
  w.textContent = 'The page cannot run: ' + e;
  w.style.display = 'block';
});

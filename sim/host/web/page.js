// The page of vboard --web: the board drawn from what its WebSocket says,
// and the person's clicks, keys and typing sent back to it.
'use strict';
(function () {
  const $ = (id) => document.getElementById(id);
  // What the page knows, also for the tests that drive it.
  const state = window.vboard = {
    hello: null, leds: [], keys: [], frames: [], t: 0, paused: false, speed: 0,
    consoles: {}, current: '0:0', errors: [], edges: [], connected: false,
  };
  let ws = null, term = null, plain = null, audio = null, soundOn = false;
  const tones = {};
  let audioTime = 0;

  function send(obj) { if (ws && ws.readyState === 1) ws.send(JSON.stringify(obj)); }
  function fmtTime(ps) { return (ps / 1e12).toFixed(3) + ' s'; }
  function note(msg) {
    state.errors.push(msg);
    const d = document.createElement('div');
    d.textContent = msg;
    $('errors').prepend(d);
    while ($('errors').childNodes.length > 5) $('errors').lastChild.remove();
  }

  // Bytes as characters U+0000..U+00FF (the socket's serial text).
  function bytesToText(s) { return s; }
  function utf8Bytes(str) {
    const b = new TextEncoder().encode(str);
    let s = '';
    for (const c of b) s += String.fromCharCode(c);
    return s;
  }
  function toUint8(s) { const u = new Uint8Array(s.length); for (let i = 0; i < s.length; i++) u[i] = s.charCodeAt(i) & 255; return u; }

  // The console: xterm.js when the machine has it, else a plain box.
  function makeTerminal() {
    if (window.Terminal) {
      term = new window.Terminal({ cols: 80, rows: 24, convertEol: false, scrollback: 2000,
        fontFamily: 'monospace', fontSize: 14 });
      term.open($('term'));
      if (term.onData) term.onData((d) => typed(utf8Bytes(d)));
      else term.on('data', (d) => typed(utf8Bytes(d)));   // xterm.js 3
    } else {
      plain = document.createElement('pre');
      plain.tabIndex = 0;
      $('term').appendChild(plain);
      plain.addEventListener('keypress', (e) => { typed(e.key === 'Enter' ? '\r' : utf8Bytes(e.key)); e.preventDefault(); });
    }
  }
  function typed(bytes) {
    const [b, u] = state.current.split(':').map(Number);
    for (let i = 0; i < bytes.length; i += 1024) send({ type: 'serial', board: b, uart: u, data: bytes.slice(i, i + 1024) });
  }
  let decoder = new TextDecoder();
  function show(text) {
    if (term) term.write(decoder.decode(toUint8(text), { stream: true }));
    else if (plain) { plain.textContent += new TextDecoder().decode(toUint8(text)); plain.scrollTop = plain.scrollHeight; }
  }
  // The terminal's text, line by line (the tests read it).
  state.termText = function () {
    if (!term) return plain ? plain.textContent : '';
    const out = [];
    if (term.buffer && term.buffer.active) {   // xterm.js 4 and later
      const buf = term.buffer.active;
      for (let i = 0; i < buf.length; i++) out.push(buf.getLine(i).translateToString(true));
    } else {   // xterm.js 3
      const buf = term._core.buffer;
      for (let i = 0; i < buf.lines.length; i++) out.push(buf.translateBufferLineToString(i, true));
    }
    return out.join('\n');
  };

  function buildBoards(h) {
    const box = $('boards');
    box.textContent = '';
    const sel = $('console');
    sel.textContent = '';
    h.boards.forEach((b, i) => {
      const el = document.createElement('div');
      el.className = 'board';
      el.id = 'board' + i;
      const title = document.createElement('h2');
      title.innerHTML = '';
      title.textContent = b.name + ' ';
      const sm = document.createElement('small');
      sm.textContent = b.variant + (b.about ? ' — ' + b.about : '');
      title.appendChild(sm);
      el.appendChild(title);
      const cv = document.createElement('canvas');
      cv.className = 'lcd';
      cv.id = 'lcd' + i;
      cv.width = b.lcd.width;
      cv.height = b.lcd.height;
      el.appendChild(cv);
      const strip = document.createElement('div');
      strip.className = 'strip';
      const leds = document.createElement('div');
      leds.className = 'leds';
      b.leds.forEach((name, n) => {
        const l = document.createElement('span');
        l.className = 'led';
        l.id = 'b' + i + 'led' + (n + 1);
        l.innerHTML = '<i></i>';
        l.appendChild(document.createTextNode(name));
        leds.appendChild(l);
      });
      const keys = document.createElement('div');
      keys.className = 'keys';
      b.keys.forEach((name, k) => {
        const btn = document.createElement('button');
        btn.className = 'key';
        btn.id = 'b' + i + 'key' + k;
        btn.textContent = name;
        btn.title = 'click to press, hold to hold' + (i === 0 ? '; or the digit ' + k + ' key' : '');
        const down = (e) => { e.preventDefault(); send({ type: 'key', board: i, key: k, down: true }); };
        const up = () => { if (btn.classList.contains('held')) { btn.classList.remove('held'); send({ type: 'key', board: i, key: k, down: false }); } };
        btn.addEventListener('mousedown', (e) => { btn.classList.add('held'); down(e); });
        btn.addEventListener('mouseup', up);
        btn.addEventListener('mouseleave', up);
        btn.addEventListener('touchstart', (e) => { btn.classList.add('held'); down(e); });
        btn.addEventListener('touchend', up);
        keys.appendChild(btn);
      });
      strip.appendChild(leds);
      strip.appendChild(keys);
      el.appendChild(strip);
      box.appendChild(el);
      b.uarts.forEach((u, n) => {
        const o = document.createElement('option');
        o.value = i + ':' + n;
        o.textContent = b.name + ' ' + u;
        sel.appendChild(o);
      });
      state.leds[i] = 0;
      state.keys[i] = 0;
    });
    sel.value = state.current;
    $('tracebox').hidden = !(h.probes && h.probes.length);
    if (h.probes && h.probes.length) $('trace').height = 22 * h.probes.length + 20;
    $('pause').disabled = !h.controls.pause;
    $('reset').disabled = !h.controls.reset;
    $('save').disabled = !h.controls.snapshot;
  }

  function setLeds(i, s) {
    state.leds[i] = s;
    const b = state.hello.boards[i];
    b.leds.forEach((_, n) => $('b' + i + 'led' + (n + 1)).classList.toggle('on', !!((s >> n) & 1)));
  }
  function setKeys(i, s) {
    state.keys[i] = s;
    state.hello.boards[i].keys.forEach((_, k) => $('b' + i + 'key' + k).classList.toggle('down', !!((s >> k) & 1)));
  }

  function onText(m) {
    switch (m.type) {
      case 'hello': state.hello = m; buildBoards(m); break;
      case 'leds': setLeds(m.board, m.state); break;
      case 'keys': setKeys(m.board, m.state); break;
      case 'serial': {
        const id = m.board + ':' + m.uart;
        const c = (state.consoles[id] || '') + m.data;
        state.consoles[id] = c.length > 65536 ? c.slice(c.length - 65536) : c;
        if (id === state.current) show(bytesToText(m.data));
        break;
      }
      case 'status':
        state.t = m.t; state.paused = m.paused; state.speed = m.speed;
        $('time').textContent = fmtTime(m.t);
        $('speed').textContent = m.paused ? 'paused' : m.speed.toFixed(2) + '×';
        $('pause').textContent = m.paused ? 'Continue' : 'Pause';
        drawTrace(m.t);
        break;
      case 'tone': playTone(m); break;
      case 'trace': addEdges(m); break;
      case 'restored': note('snapshot restored (board time ' + fmtTime(m.t) + ')'); break;
      case 'snapshot_saved': break;
      case 'error': note('vboard: ' + m.message); break;
      default: break;
    }
  }

  function onBinary(buf) {
    const v = new DataView(buf);
    const kind = v.getUint8(0);
    if (kind === 1) {   // an LCD frame: board, width, height, time, frame count, RGB
      const i = v.getUint8(1), w = v.getUint16(2, true), h = v.getUint16(4, true);
      const t = Number(v.getBigUint64(6, true)), n = Number(v.getBigUint64(14, true));
      const rgb = new Uint8Array(buf, 22);
      const cv = $('lcd' + i);
      if (!cv) return;
      const ctx = cv.getContext('2d');
      const img = ctx.createImageData(w, h);
      for (let p = 0, q = 0; p < w * h; p++, q += 3) {
        img.data[p * 4] = rgb[q]; img.data[p * 4 + 1] = rgb[q + 1]; img.data[p * 4 + 2] = rgb[q + 2]; img.data[p * 4 + 3] = 255;
      }
      ctx.putImageData(img, 0, 0);
      state.frames[i] = { t: t, count: n, shown: (state.frames[i] ? state.frames[i].shown : 0) + 1 };
    } else if (kind === 2) {   // DAC samples: board, rate, time, interleaved 16-bit stereo
      const rate = v.getUint32(2, true);
      playSamples(rate, new Int16Array(buf.slice(14)));
    } else if (kind === 3) {   // the snapshot asked for
      const blob = new Blob([buf.slice(1)], { type: 'application/octet-stream' });
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = 'board-' + (state.t / 1e12).toFixed(3) + 's.vbsnap';
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    }
  }

  // Sound: nothing until the person turns it on (as browsers require).
  function playSamples(rate, s) {
    if (!soundOn || !audio || s.length < 2) return;
    const frames = s.length >> 1;
    const b = audio.createBuffer(2, frames, rate);
    const l = b.getChannelData(0), r = b.getChannelData(1);
    for (let i = 0; i < frames; i++) { l[i] = s[2 * i] / 32768; r[i] = s[2 * i + 1] / 32768; }
    const src = audio.createBufferSource();
    src.buffer = b;
    src.connect(audio.destination);
    if (audioTime < audio.currentTime || audioTime > audio.currentTime + 1) audioTime = audio.currentTime + 0.05;
    src.start(audioTime);
    audioTime += frames / rate;
  }
  function playTone(m) {
    const id = m.board + ':' + m.channel;
    if (tones[id]) { tones[id].stop(); delete tones[id]; }
    if (!soundOn || !audio || !m.on || !(m.hz > 0) || m.hz > 20000) return;
    const o = audio.createOscillator(), g = audio.createGain();
    o.type = 'square';
    o.frequency.value = m.hz;
    g.gain.value = 0.08;
    o.connect(g).connect(audio.destination);
    o.start();
    tones[id] = o;
  }

  // The logic analyzer: the last stretch of board time (the zoom menu's),
  // scrolling as board time goes on.
  let traceWindow = 1e12;
  function addEdges(m) {
    for (const e of m.edges) state.edges.push(e);
    if (state.edges.length > 20000) state.edges.splice(0, state.edges.length - 20000);
    drawTrace(m.t);
  }
  function drawTrace(now) {
    const h = state.hello;
    if (!h || !h.probes.length) return;
    const cv = $('trace'), ctx = cv.getContext('2d');
    const W = cv.width, x0 = 110, t0 = now - traceWindow;
    ctx.fillStyle = '#0c0f12'; ctx.fillRect(0, 0, W, cv.height);
    ctx.font = '12px monospace';
    const x = (t) => x0 + Math.max(0, Math.min(1, (t - t0) / traceWindow)) * (W - x0 - 4);
    h.probes.forEach((name, s) => {
      const y = 10 + s * 22;
      ctx.fillStyle = '#9fc'; ctx.fillText(name, 4, y + 12);
      ctx.strokeStyle = '#4f8'; ctx.beginPath();
      let level = null, lastT = t0;
      for (const [t, sig, val] of state.edges) {
        if (sig !== s) continue;
        if (t <= t0) { level = val; continue; }
        if (level !== null) { const yy = y + (level ? 2 : 16); ctx.moveTo(x(lastT), yy); ctx.lineTo(x(t), yy); ctx.lineTo(x(t), y + (val ? 2 : 16)); }
        level = val; lastT = t;
      }
      if (level !== null) { const yy = y + (level ? 2 : 16); ctx.moveTo(x(lastT), yy); ctx.lineTo(x(now), yy); }
      ctx.stroke();
    });
    const z = $('zoom');
    ctx.fillStyle = '#888'; ctx.fillText('-' + z.options[z.selectedIndex].text, x0, cv.height - 4); ctx.fillText('now', W - 30, cv.height - 4);
  }

  function connect() {
    ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws');
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => { state.connected = true; $('conn').textContent = 'connected'; $('conn').classList.add('up'); if (soundOn) send({ type: 'sound', on: true }); };
    ws.onclose = () => { state.connected = false; $('conn').textContent = 'disconnected (vboard ended?)'; $('conn').classList.remove('up'); };
    ws.onmessage = (e) => {
      if (typeof e.data === 'string') { try { onText(JSON.parse(e.data)); } catch (err) { note('bad message: ' + err); } }
      else onBinary(e.data);
    };
  }

  $('zoom').addEventListener('change', (e) => { traceWindow = Number(e.target.value); drawTrace(state.t); });
  $('pause').addEventListener('click', () => send({ type: state.paused ? 'continue' : 'pause' }));
  $('reset').addEventListener('click', () => send({ type: 'reset' }));
  $('save').addEventListener('click', () => send({ type: 'snapshot' }));
  $('restore').addEventListener('change', (e) => {
    const f = e.target.files[0];
    if (!f) return;
    f.arrayBuffer().then((b) => {
      send({ type: 'upload', bytes: b.byteLength });
      const m = new Uint8Array(b.byteLength + 1);
      m[0] = 3;
      m.set(new Uint8Array(b), 1);
      ws.send(m);
      e.target.value = '';
    });
  });
  $('sound').addEventListener('change', (e) => {
    soundOn = e.target.checked;
    if (soundOn && !audio) audio = new (window.AudioContext || window.webkitAudioContext)();
    if (audio) soundOn ? audio.resume() : audio.suspend();
    if (!soundOn) for (const id in tones) { tones[id].stop(); delete tones[id]; }
    send({ type: 'sound', on: soundOn });
  });
  $('console').addEventListener('change', (e) => {
    state.current = e.target.value;
    decoder = new TextDecoder();
    if (term) term.reset();
    else if (plain) plain.textContent = '';
    show(state.consoles[state.current] || '');
  });
  // The keyboard's digits press the first board's keys, while the
  // terminal does not have the keyboard.
  const digitDown = {};
  function digit(e, down) {
    if (document.activeElement && document.activeElement.closest && document.activeElement.closest('#term')) return;
    const k = '0123456789'.indexOf(e.key);
    if (k < 0 || !state.hello || k >= state.hello.boards[0].keys.length) return;
    if (down === !!digitDown[k]) return;
    digitDown[k] = down;
    send({ type: 'key', board: 0, key: k, down: down });
  }
  document.addEventListener('keydown', (e) => digit(e, true));
  document.addEventListener('keyup', (e) => digit(e, false));

  makeTerminal();
  connect();
})();

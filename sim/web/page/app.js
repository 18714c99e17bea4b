// The board's page: drawn once from /board, brought up to date from the states /events sends,
// and every control one command line to /command ("set distance=500mm", "pause").
'use strict';

const $ = (sel, root = document) => root.querySelector(sel);
function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
}
const svgNS = 'http://www.w3.org/2000/svg';
function svg(tag, attrs = {}, text) {
  const e = document.createElementNS(svgNS, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

let board = null;
const views = [];  // per part: update(state)
const chipViews = [];

// One command; its error (the same line the command line would print) shown on the page and
// beside the control that sent it.
async function send(command, near) {
  let answer;
  try {
    const res = await fetch('/command', { method: 'POST', body: command, headers: { 'Content-Type': 'text/plain' } });
    answer = await res.json();
  } catch (e) {
    answer = { ok: false, error: 'the run does not answer (it has ended?)' };
  }
  const box = $('#error');
  if (answer.ok) {
    box.hidden = true;
    box.textContent = '';
  } else {
    box.hidden = false;
    box.textContent = 'lpcsim: ' + answer.error;
  }
  if (near) near.textContent = answer.ok ? '' : answer.error;
  return answer;
}

// ---- the chips ------------------------------------------------------------------------------

// A DIP8 seen from above: pins 1-4 down the left side, 5-8 up the right, the notch at the top.
function drawChip(chip, index) {
  const card = el('section', { class: 'chip', id: 'chip-' + chip.name });
  card.append(el('h3', { text: chip.name + ' ', title: chip.image }, el('small', { text: chip.image.split('/').pop() })));
  const s = svg('svg', { viewBox: '0 0 330 190' });
  s.append(svg('rect', { x: 115, y: 10, width: 100, height: 170, rx: 6, fill: '#222' }));
  s.append(svg('path', { d: 'M150 10 a15 15 0 0 0 30 0', fill: '#555' }));
  s.append(svg('text', { x: 165, y: 100, fill: '#ccc', 'font-size': 12, 'text-anchor': 'middle' }, 'LPC810'));
  const byDip = {};
  chip.pins.forEach((p, i) => { byDip[p.dip] = i; });
  byDip[6] = 'VDD';
  byDip[7] = 'VSS';
  const pins = [];
  for (let dip = 1; dip <= 8; dip++) {
    const left = dip <= 4;
    const row = left ? dip - 1 : 8 - dip;
    const y = 30 + row * 40;
    const x = left ? 95 : 215;
    s.append(svg('rect', { x, y: y - 6, width: 20, height: 12, fill: '#bbb' }));
    const pin = byDip[dip];
    const name = typeof pin === 'number' ? chip.pins[pin].name : pin;
    const dot = svg('circle', { cx: left ? 85 : 245, cy: y, r: 7, fill: '#666', class: 'level', 'data-pin': name });
    s.append(dot);
    s.append(svg('text', { x: left ? 125 : 205, y: y + 4, fill: '#eee', 'font-size': 10, 'text-anchor': left ? 'start' : 'end' }, String(dip)));
    s.append(svg('text', { x: left ? 75 : 255, y: y - 2, 'font-size': 11, 'text-anchor': left ? 'end' : 'start', 'font-family': 'monospace' }, name));
    const fn = svg('text', { x: left ? 75 : 255, y: y + 11, 'font-size': 10, fill: '#1565c0', 'text-anchor': left ? 'end' : 'start', 'font-family': 'monospace' }, '');
    s.append(fn);
    if (typeof pin === 'number') pins[pin] = { dot, fn };
    else dot.setAttribute('fill', pin === 'VDD' ? '#c62828' : '#333');
  }
  card.append(s);
  const state = el('div', { class: 'state' });
  card.append(state);
  const actions = el('div', { class: 'actions' });
  const reset = el('button', { type: 'button', text: 'reset', title: 'a pulse on the RESET pin: the chip starts again in its boot ROM' });
  reset.addEventListener('click', () => send('set reset=' + chip.name));
  actions.append(reset);
  if (board.chips.length > 1)
    for (const a of ['unplug', 'plug']) {
      const b = el('button', { type: 'button', text: a });
      b.addEventListener('click', () => send('set ' + a + '=' + chip.name));
      actions.append(b);
    }
  card.append(actions);
  $('#chips').append(card);
  chipViews[index] = (c) => {
    state.textContent = c.state;
    c.pins.forEach((p, i) => {
      pins[i].dot.setAttribute('fill', p.level ? '#43a047' : '#555');
      pins[i].dot.setAttribute('data-level', p.level);
      pins[i].fn.textContent = p.fn + ' ' + p.volts.toFixed(2) + ' V';
    });
  };
}

// ---- the parts ------------------------------------------------------------------------------

function gauge(fraction) {
  const g = el('div', { class: 'gauge' }, el('div'));
  g.firstChild.style.width = (Math.max(0, Math.min(1, fraction)) * 100).toFixed(1) + '%';
  return g;
}
const fmt = (v, digits = 1) => (v === null || v === undefined ? '-' : Number(v).toFixed(digits));

function drawPicture(canvas, st) {
  if (canvas.width !== st.width) { canvas.width = st.width; canvas.height = st.height; }
  const ctx = canvas.getContext('2d');
  const img = ctx.createImageData(st.width, st.height);
  const colours = st.palette.map((h) => [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)]);
  let at = 0;
  for (const run of st.runs.split(',')) {
    const [i, n] = run.split('*');
    const c = colours[Number(i)];
    for (let k = 0; k < (n ? Number(n) : 1); k++, at += 4) {
      img.data[at] = c[0]; img.data[at + 1] = c[1]; img.data[at + 2] = c[2]; img.data[at + 3] = 255;
    }
  }
  ctx.putImageData(img, 0, 0);
}

// What each kind looks like; `body` is the card's own area.
const kinds = {
  'led'(part, body) {
    const led = el('span', { class: 'led', id: 'led-' + part.name });
    const word = el('span', { text: ' dark' });
    body.append(led, word);
    return (st) => { led.classList.toggle('lit', st.lit); word.textContent = st.lit ? ' lit' : ' dark'; };
  },
  'aqm0802a'(part, body) {
    body.classList.add('lcd');
    const canvas = el('canvas', { id: 'lcd-' + part.name });
    const text = el('div', { class: 'lcd-text', id: 'lcd-text-' + part.name });
    body.append(canvas, text);
    let last = '';
    return (st) => {
      text.textContent = st.lines.join('\n');
      if (st.runs !== last) { drawPicture(canvas, st); last = st.runs; }
    };
  },
  'terminal'(part, body) {
    body.classList.add('terminal');
    const screen = el('pre', { id: 'term-' + part.name });
    const input = el('input', { type: 'text', id: 'term-input-' + part.name, placeholder: 'type here; Enter sends the line with a carriage return' });
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      send('keys ' + input.value + '\r');
      input.value = '';
    });
    body.append(screen, input);
    let shown = '';
    return (st) => {
      if (st.text === shown) return;
      const atBottom = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
      screen.textContent = st.text;
      shown = st.text;
      if (atBottom) screen.scrollTop = screen.scrollHeight;
    };
  },
  'shift-display'(part, body) {
    const d = el('span', { class: 'digits', id: 'digits-' + part.name, text: '   ' });
    body.append(d);
    return (st) => { d.textContent = st.reading || ' '; };
  },
  'ws281x-chain'(part, body) {
    const row = el('div', { class: 'pixels', id: 'pixels-' + part.name });
    body.append(row);
    return (st) => {
      while (row.children.length < st.colours.length) row.append(el('span'));
      st.colours.forEach((c, i) => { row.children[i].style.background = c; row.children[i].title = c; });
    };
  },
  'servo-meter'(part, body) {
    const s = svg('svg', { viewBox: '0 0 120 62', class: 'servo-arm' });
    s.append(svg('path', { d: 'M10 60 A50 50 0 0 1 110 60', fill: 'none', stroke: '#ccc', 'stroke-width': 2 }));
    const arm = svg('line', { x1: 60, y1: 60, x2: 60, y2: 12, stroke: '#e65100', 'stroke-width': 5, 'stroke-linecap': 'round' });
    s.append(arm);
    const text = el('div', { class: 'meter' });
    body.append(s, text);
    return (st) => {
      text.textContent = st.widthUs > 0 ? `pulse ${fmt(st.widthUs)} us every ${fmt(st.periodMs, 2)} ms, ${fmt(st.angle, 0)} deg` : 'no pulses yet';
      const a = ((st.angle ?? 90) * Math.PI) / 180;
      arm.setAttribute('x2', 60 - 48 * Math.cos(a));
      arm.setAttribute('y2', 60 - 48 * Math.sin(a));
    };
  },
  'pwm-meter'(part, body) {
    const text = el('div', { class: 'meter' });
    const box = el('div');
    body.append(text, box);
    return (st) => {
      text.textContent = st.hz > 0 ? `${fmt(st.hz, 1)} Hz, duty ${fmt(st.duty * 100, 1)} %` : st.reading;
      box.replaceChildren(gauge(st.duty || 0));
    };
  },
  'motor'(part, body) {
    const text = el('div', { class: 'meter' });
    const box = el('div');
    body.append(text, box);
    return (st) => { text.textContent = `${fmt(st.rpm, 0)} rpm, ${st.direction}`; box.replaceChildren(gauge(Math.abs(st.rpm) / 6000)); };
  },
  'buzzer'(part, body) {
    const text = el('div', { class: 'meter' });
    body.append(text);
    return (st) => { text.textContent = `${st.sounding ? 'sounding' : 'quiet'}, ${st.lastSecond} clicks in the last second (${st.clicks} in all)`; };
  },
  'carrier-meter'(part, body) {
    const text = el('div', { class: 'meter' });
    body.append(text);
    return (st) => { text.textContent = st.bursts ? `carrier ${fmt(st.hz / 1000, 2)} kHz, duty ${fmt(st.duty * 100, 1)} %, ${st.bursts} bursts` : 'no light yet'; };
  },
  'ir-receiver'(part, body) {
    const text = el('div', { class: 'meter' });
    body.append(text);
    return (st) => { text.textContent = `output ${st.low ? 'low: a carrier seen' : 'high: dark'}, ${st.marks} marks`; };
  },
  'ir-led'(part, body) {
    const led = el('span', { class: 'led ir', id: 'led-' + part.name });
    const text = el('span', { class: 'meter' });
    body.append(led, text);
    return (st) => { led.classList.toggle('lit', st.lit); text.textContent = ` ${st.lit ? 'lit' : 'dark'}, ${st.flashes} flashes`; };
  },
  'ir-remote'(part, body) {
    const text = el('div', { class: 'meter' });
    body.append(text);
    // Its frames are the buttons of the settings that send them.
    return (st) => { text.textContent = st.sending ? 'sending a frame' : 'idle'; };
  },
  'push-switch'(part, body) { return switches(part, body); },
  // A DIP switch: one toggle a switch, s0 last in the value as the board file writes it.
  'switch-bank'(part, body) {
    const row = el('div', { class: 'bank' });
    body.append(row);
    const boxes = [];
    const wired = part.wires.filter((w) => /^s\d$/.test(w.terminal)).sort((a, b) => a.terminal.localeCompare(b.terminal));
    wired.forEach((w, i) => {
      const box = el('input', { type: 'checkbox', id: `switch-${part.name}-s${i}` });
      box.addEventListener('change', () => {
        const bits = boxes.map((b) => (b.checked ? '1' : '0')).reverse().join('');
        send(`set ${part.name}.closed=${bits}`);
      });
      boxes.push(box);
      row.append(el('label', { title: 'closed: the pin tied to ground' }, box, ` s${i} ${w.to}`));
    });
    return (st) => {
      st.pressed.forEach((p, i) => { if (boxes[i] && document.activeElement !== boxes[i]) boxes[i].checked = p; });
    };
  },
};

function switches(part, body) {
  const row = el('div');
  body.append(row);
  return (st) => {
    row.textContent = st.pressed.map((p, i) => `${i ? 'contact ' + i : 'contact'}: ${p ? 'closed' : 'open'}`).join(', ');
  };
}

// Buttons for a part's actions: press, hold (keep) and release; unplug, plug.
function actionButtons(part) {
  const box = el('div', { class: 'actions' });
  const labels = { keep: 'hold', press: 'press' };
  for (const a of part.actions) {
    const b = el('button', { type: 'button', text: labels[a.name] || a.name, title: a.what, id: `action-${part.name}-${a.name}` });
    b.addEventListener('click', () => send(`set ${a.name}=${part.name}`));
    box.append(b);
  }
  return box;
}

function drawPart(part, index) {
  const card = el('section', { class: 'part', id: 'part-' + part.name });
  card.append(el('h3', { text: part.name + ' ' }, el('small', { class: 'kind', text: part.kind, title: part.what })));
  const wires = part.wires.map((w) => `${w.terminal} ${w.to}`).concat(part.bus ? ['bus ' + part.bus] : []);
  if (wires.length) card.append(el('div', { class: 'wires', text: wires.join(', ') }));
  const body = el('div', { class: 'body' });
  card.append(body);
  const make = kinds[part.kind];
  const update = make ? make(part, body) : null;
  if (part.actions.length) card.append(actionButtons(part));
  const last = el('div', { class: 'last', title: 'the last it told' });
  card.append(last);
  $('#parts').append(card);
  views[index] = (st) => {
    if (update) update(st);
    // The LCD tells its screen as a box of lines: the picture shows it whole.
    last.textContent = part.kind === 'aqm0802a' ? '' : st.last;
    // A switch's buttons for the contacts it has.
    if (st.pressed)
      for (const b of card.querySelectorAll('.actions button'))
        b.hidden = /^press[1-3]$/.test(b.id.split('-').pop()) && Number(b.id.slice(-1)) >= st.pressed.length;
  };
}

// ---- settings -------------------------------------------------------------------------------

// A setting as a slider (numbers with a range), a check box (flags) or a text field, with its
// unit; the value goes to the run as the command line writes it (distance=500mm).
function drawSetting(s) {
  const row = el('div', { class: 'setting', id: 'setting-' + s.name });
  const error = el('div', { class: 'error' });
  const valueOf = (v) => (s.type === 'number' && s.unit ? v + s.unit : v);
  const submit = (v) => send(`set ${s.name}=${valueOf(v)}`, error);
  row.append(el('label', { text: s.name, for: 'setting-input-' + s.name }));
  if ((s.type === 'number' || s.type === 'integer') && s.min !== undefined && s.max !== undefined) {
    // The slider spans the setting's working range: up to a round number several times the
    // board's value (the whole range when that is smaller); the box beside takes any value.
    const lo = s.min;
    const hi = s.number > lo ? Math.min(s.max, 10 ** Math.ceil(Math.log10((s.number - lo) * 5)) + lo) : s.max;
    const raw = (hi - lo) / 1000;
    const tens = 10 ** Math.floor(Math.log10(raw));
    let step = [1, 2, 5, 10].map((m) => m * tens).find((v) => v >= raw);
    if (s.type === 'integer') step = Math.max(1, Math.round(step));
    const slider = el('input', { type: 'range', min: lo, max: hi, step, value: s.number, id: 'setting-slider-' + s.name });
    const box = el('input', { type: 'number', step: 'any', value: s.number, id: 'setting-input-' + s.name });
    slider.addEventListener('input', () => { box.value = slider.value; });
    slider.addEventListener('change', () => submit(slider.value));
    box.addEventListener('change', () => { slider.value = box.value; submit(box.value); });
    row.append(box, el('span', { text: s.unit }), slider);
  } else if (s.type === 'flag') {
    const box = el('input', { type: 'checkbox', id: 'setting-input-' + s.name });
    box.checked = s.value === 'true';
    box.addEventListener('change', () => submit(box.checked ? 'true' : 'false'));
    row.append(box, el('span'));
  } else {
    const box = el('input', { type: 'text', value: s.value, id: 'setting-input-' + s.name });
    box.addEventListener('keydown', (e) => { if (e.key === 'Enter') submit(box.value); });
    const go = el('button', { type: 'button', text: 'set' });
    go.addEventListener('click', () => submit(box.value));
    row.append(box, go);
  }
  row.append(el('div', { class: 'what', text: `${s.what} (${s.range}${s.live ? '' : '; before the run only'})` }));
  if (s.frames) {
    const frames = el('div', { class: 'frames what' });
    for (const f of s.frames) {
      const b = el('button', { type: 'button', text: f });
      b.addEventListener('click', () => send(`set ${s.name}=${f}`, error));
      frames.append(b);
    }
    row.append(frames);
  }
  row.append(error);
  $('#settings').append(row);
}

// ---- the logic analyzer -----------------------------------------------------------------------

function drawTrace(trace) {
  const canvas = $('#analyzer');
  const rowH = 22, labelW = 110;
  const h = trace.pins.length * rowH + 4;
  if (canvas.height !== h) canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#111';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const n = trace.pins.length ? trace.pins[0].levels.length : 0;
  $('#analyzer-span').textContent = Math.round(n * trace.step * 1000) + ' ms';
  const w = (canvas.width - labelW) / Math.max(n, 1);
  ctx.font = '11px monospace';
  trace.pins.forEach((pin, r) => {
    const top = 4 + r * rowH, hi = top + 3, lo = top + rowH - 5;
    ctx.fillStyle = '#9e9e9e';
    ctx.fillText(pin.pin, 4, top + 14);
    ctx.strokeStyle = '#66bb6a';
    ctx.beginPath();
    let level = null;
    for (let k = 0; k < pin.levels.length; k++) {
      const x = labelW + k * w, c = pin.levels[k];
      if (c === 'b') continue;
      const before = c === 'r' ? 0 : c === 'f' ? 1 : Number(c);
      const after = c === 'r' ? 1 : c === 'f' ? 0 : Number(c);
      const y0 = before ? hi : lo, y1 = after ? hi : lo;
      if (level === null || pin.levels[k - 1] === 'b') ctx.moveTo(x, y0);
      else if (level !== before) ctx.lineTo(x, y0);
      ctx.lineTo(x + w / 2, y0);
      ctx.lineTo(x + w / 2, y1);
      ctx.lineTo(x + w, y1);
      level = after;
    }
    ctx.stroke();
    // Busy stretches: hatched, brighter the longer the pin is high, with their count.
    let from = null, changes = 0, high = 0;
    const flush = (end) => {
      if (from === null) return;
      const x = labelW + from * w, width = (end - from) * w;
      ctx.fillStyle = `rgba(102, 187, 106, ${0.25 + 0.6 * high / 100 / (end - from)})`;
      ctx.fillRect(x, hi, Math.max(width, 2), lo - hi);
      if (width > 70) {
        ctx.fillStyle = '#fff';
        ctx.fillText(`${changes} changes, ${Math.round(high / (end - from))} % high`, x + 3, top + 14);
      }
      from = null; changes = 0; high = 0;
    };
    let prev = -2;
    for (const [k, c, duty] of pin.busy) {
      if (k !== prev + 1) flush(prev + 1);
      if (from === null) from = k;
      changes += c; high += duty; prev = k;
    }
    flush(prev + 1);
  });
}

// ---- the state --------------------------------------------------------------------------------

let updates = 0;
function update(st) {
  document.body.dataset.updates = ++updates;
  document.body.dataset.busy = st.trace.pins.some((p) => p.busy.length) ? 'b' : '';
  $('#time').textContent = st.time;
  $('#run-state').textContent = st.ended ? st.ended : st.paused ? 'paused' : '';
  document.body.dataset.paused = st.paused;
  $('#pause').disabled = st.paused || !!st.ended;
  $('#run').disabled = !st.paused || !!st.ended;
  const pace = $('#pace');
  if (document.activeElement !== pace) pace.value = String(st.pace === 1 || st.pace === 10 ? st.pace : st.pace === 0 ? 0 : pace.value);
  st.chips.forEach((c, i) => chipViews[i] && chipViews[i](c));
  st.parts.forEach((p, i) => views[i] && views[i](p));
  if (st.buses.some((b) => b.length)) {
    $('#buses-panel').hidden = false;
    const box = $('#buses');
    box.replaceChildren(...board.buses.map((name, b) => el('div', { class: 'bus' }, el('h3', { text: name }),
      el('pre', { text: st.buses[b].map(([t, x]) => `${t.padStart(12)}  ${x}`).join('\n') }))));
  }
  const lines = $('#lines');
  const atBottom = lines.scrollTop + lines.clientHeight >= lines.scrollHeight - 4;
  lines.textContent = st.lines.map(([t, x]) => `${t.padStart(12)}  ${x}`).join('\n');
  if (atBottom) lines.scrollTop = lines.scrollHeight;
  drawTrace(st.trace);
}

async function start() {
  board = await (await fetch('/board')).json();
  document.title = 'lpcsim: ' + board.board;
  $('#board-name').textContent = board.board;
  $('#board-what').textContent = board.description;
  board.chips.forEach(drawChip);
  board.parts.forEach(drawPart);
  const live = board.settings.filter((s) => s.live);
  for (const s of live) drawSetting(s);
  if (!live.length) $('#settings-panel').hidden = true;
  $('#pause').addEventListener('click', () => send('pause'));
  $('#run').addEventListener('click', () => send('run'));
  $('#pace').addEventListener('change', (e) => send('pace ' + e.target.value));
  const first = await (await fetch('/state')).json().catch(() => null);
  if (first && first.chips) update(first);
  const events = new EventSource('/events');
  events.onmessage = (e) => update(JSON.parse(e.data));
  events.onerror = () => {
    if (events.readyState === EventSource.CLOSED) $('#run-state').textContent = 'the run has ended';
  };
  document.body.dataset.ready = 'true';
}

start();

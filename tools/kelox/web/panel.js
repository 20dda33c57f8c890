// The front panel: readings over Server-Sent Events, every change through the
// panel's server (and so through the driver), the instrument's own value shown
// again after each change. With several supplies a card for each above, and
// the full panel of the one selected.
'use strict';

// The server turned the link's token into an HttpOnly cookie when it sent
// this page: the token leaves the address bar (and so the history).
if (new URLSearchParams(location.search).has('token')) window.history.replaceState(null, '', location.pathname);
const $ = (id) => document.getElementById(id);
const controlId = (name, i) => `ctl-${name.replace(/\./g, '-')}-${i}`;
const errorId = (name) => `err-${name.replace(/\./g, '-')}`;
let description = [];

// ---- The supplies ---------------------------------------------------------

// Every supply the panel serves, by its index in /api/supplies, with what
// this page keeps of it: its last snapshot, its readings for the chart, the
// sequencer table this page loaded for it.
const supplies = [];
let selected = 0;
let listed = false;  // the names are in (from /api/supplies)
const emptySamples = () => ({ t: [], v: [], a: [], p: [], mode: [] });
function supplyState(i) {
  while (supplies.length <= i) {
    supplies.push({
      index: supplies.length, name: '', resource: '', identity: '', snapshot: null, wasConnected: false,
      updates: 0, samples: emptySamples(), windowHigh: {},
      seq: { started: false, running: false, touched: false, rows: [], origin: null },
    });
  }
  return supplies[i];
}
const here = () => supplyState(selected);
const several = () => supplies.length > 1;
// A route for one supply; every request of the page names its supply.
const at = (path, i) => `${path}?supply=${i}`;
// " of psu2": said in every question when there are several.
const ofSupply = (i) => (several() ? ` of ${supplyState(i).name}` : '');

// Changes go out one after the other, in the order they were made (a new
// protection level before the re-arm that follows it).
let pendingChanges = Promise.resolve();

function api(path, body) {
  if (body === undefined) return request(path, body);
  const result = pendingChanges.then(() => request(path, body));
  pendingChanges = result.catch(() => {});
  return result;
}

async function request(path, body) {
  // The cookie carries the token; this header, which no other site's page
  // may send here, marks the request as the page's own.
  const options = { headers: { 'X-Kelox-Request': 'panel' } };
  if (body instanceof Blob) {  // a file, sent as its bytes
    options.method = 'POST';
    options.headers['Content-Type'] = 'text/csv';
    options.body = body;
  } else if (body !== undefined) {
    options.method = 'POST';
    options.headers['Content-Type'] = 'application/json';
    options.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    return { ok: false, error: `no answer from the panel (${e.message})` };
  }
  if (response.status === 403) showWrongToken();
  try {
    return await response.json();
  } catch (e) {
    return { ok: false, error: `the panel answered ${response.status} ${response.statusText}` };
  }
}

// The server refuses this page's token: reconnecting would never help.
let wrongToken = false;
function showWrongToken() {
  wrongToken = true;
  if (events) events.close();
  showDisconnected('wrong or missing token: open the URL the panel printed');
}

// ---- Controls, built from the settings table ----------------------------

function fieldInput(setting, field, i) {
  let input;
  if (field.kind === 'keyword') {
    input = document.createElement('select');
    for (const choice of field.choices) input.add(new Option(choice, choice));
  } else if (field.kind === 'bool') {
    input = document.createElement('input');
    input.type = 'checkbox';
  } else {
    input = document.createElement('input');
    input.type = 'text';
    input.title = field.kind === 'integer' ? `${field.range[0]} to ${field.range[1]}`
      : `${field.range[0]} to ${field.range[1]} ${field.unit}, units allowed`;
  }
  input.id = controlId(setting.name, i);
  input.dataset.kind = field.kind;
  input.dataset.unit = field.unit;
  input.addEventListener(field.kind === 'real' || field.kind === 'integer' ? 'keydown' : 'change', (event) => {
    if (event.type === 'keydown' && event.key !== 'Enter') return;
    applySetting(setting);
  });
  // Typed text waits for Enter or Set, marked, and no refresh writes over it.
  input.addEventListener('input', () => {
    if (field.kind !== 'real' && field.kind !== 'integer') return;
    input.dataset.edited = '1';
    input.classList.add('differs');
    input.title = 'not applied yet: Enter or Set sends it';
  });
  return input;
}

function groupOf(setting) {
  return setting.group === 'protection' ? setting.name.split('.')[0] : setting.group;
}

// "LOW to HIGH UNIT": the range and unit the description gives a field.
const rangeText = (field) => `${field.range[0]} to ${field.range[1]}${field.unit ? ` ${field.unit}` : ''}`;
// "2026-12-25 07:10:02" in local time, as the log writes it.
const clock = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')} `
  + d.toTimeString().slice(0, 8);
const idPart = (name) => name.replace(/\./g, '-');

function buildControls() {
  for (const setting of description) {
    if (setting.readonly || setting.name === 'output') continue;
    const container = $(`group-${groupOf(setting)}`);
    if (!container) continue;
    const row = document.createElement('div');
    row.className = 'row';
    // The description's own words as the label, its name (that of the tool
    // and the Python package) beside it.
    const label = document.createElement('label');
    label.id = `label-${idPart(setting.name)}`;
    label.htmlFor = controlId(setting.name, 0);
    const words = document.createElement('span');
    words.className = 'words';
    words.textContent = setting.help.charAt(0).toUpperCase() + setting.help.slice(1);
    const name = document.createElement('small');
    name.className = 'name';
    name.textContent = setting.name;
    label.append(words, name);
    const fields = document.createElement('div');
    fields.className = 'fields';
    setting.fields.forEach((field, i) => {
      const part = document.createElement('span');
      part.className = 'field';
      if (setting.fields.length > 1) {
        const caption = document.createElement('small');
        caption.textContent = field.name;
        part.append(caption);
      }
      part.append(fieldInput(setting, field, i));
      if (field.range) {
        const range = document.createElement('small');
        range.className = 'range';
        range.id = `range-${idPart(setting.name)}-${i}`;
        range.textContent = rangeText(field);
        part.append(range);
      }
      if (setting.window) {  // the window the instrument holds now, beside its range
        const held = document.createElement('small');
        held.className = 'window';
        held.id = `window-${idPart(setting.name)}`;
        held.title = `the set point must stay in it (${setting.window})`;
        part.append(held);
      }
      fields.append(part);
    });
    if (setting.fields.some((f) => f.kind === 'real' || f.kind === 'integer')) {
      const set = document.createElement('button');
      set.type = 'button';
      set.textContent = 'Set';
      set.id = `set-${idPart(setting.name)}`;
      set.addEventListener('click', () => applySetting(setting));
      fields.append(set);
    }
    const error = document.createElement('div');
    error.className = 'error';
    error.id = errorId(setting.name);
    row.append(label, fields, error);
    container.append(row);
  }
  // Units of the meters and the chart, from the same description.
  for (const element of document.querySelectorAll('[data-unit-of]')) element.textContent = unitOf(element.dataset.unitOf);
  $('reading-mode').title = setting('output_mode').help;
}

const unitOf = (name) => setting(name).fields[0].unit;

const formatValue = (field, v) => Number(v).toFixed(field.unit === 'W' ? 1 : 3);

// The set point each window keeps, by the window's name.
const windowed = () => Object.fromEntries(description.filter((s) => s.window).map((s) => [s.window, s.name]));
// The high edge of each window as last read (the chart's axes), by the set
// point's name: the selected supply's.
let windowHigh = here().windowHigh;

function showValue(setting, value, force) {
  const values = setting.fields.length === 1 ? [value] : value;
  const point = windowed()[setting.name];
  if (point) {
    const held = $(`window-${idPart(point)}`);
    if (held) held.textContent = `window ${values[0]} to ${values[1]} ${setting.fields[1].unit}`;
    if (windowHigh[point] !== values[1]) {
      windowHigh[point] = values[1];
      drawChart();
    }
  }
  const setpoint = $(`setpoint-${setting.name}`);  // beside its meter
  if (setpoint) setpoint.textContent = `${formatValue(setting.fields[0], values[0])} ${setting.fields[0].unit}`;
  setting.fields.forEach((field, i) => {
    const input = $(controlId(setting.name, i));
    if (!input || (!force && (document.activeElement === input || input.dataset.edited))) return;
    delete input.dataset.edited;
    input.classList.remove('differs');
    const v = values[i];
    if (field.kind === 'bool') input.checked = !!v;
    else if (field.kind === 'real') input.value = formatValue(field, v);
    else input.value = String(v);
  });
}

function readValue(setting) {
  const values = setting.fields.map((field, i) => {
    const input = $(controlId(setting.name, i));
    return field.kind === 'bool' ? input.checked : input.value.trim();
  });
  return values.length === 1 ? values[0] : values;
}

// The change goes to supply i (the selected one when not given), the one
// chosen when the change was made; its answer shows only while it is selected.
async function applySetting(setting, value, i = selected) {
  const result = await api(at('/api/set', i),
                           { name: setting.name, value: value === undefined ? readValue(setting) : value });
  if (i !== selected) return result;
  const error = $(errorId(setting.name));
  if (error) error.textContent = result.ok ? '' : result.error;
  if (result.value !== undefined) showValue(setting, result.value, true);
  return result;
}

// The selected supply's values into the controls; force: over typed text too
// (a supply just selected).
async function refreshSettings(force = false) {
  const i = selected;
  const result = await api(at('/api/settings', i));
  if (!description.length && result.settings) {
    description = result.settings;
    buildControls();
    buildSetups(result.setups);
    makeChart();
  }
  if (i !== selected) return;  // another supply selected meanwhile: not its values
  if (result.values)
    for (const setting of description)
      if (setting.name in result.values) showValue(setting, result.values[setting.name], force);
}

const setting = (name) => description.find((s) => s.name === name);

// ---- Readings and the chart ---------------------------------------------

// What each session read, for the longest window: times in seconds (the
// server's clock), a lost session as one gap (no values, mode GAP). The
// chart shows the selected supply's.
let samples = here().samples;
const kKeep = 3600;  // s, the longest window
let chart = null;
let pausedAt = null;  // the end of what the chart shows while paused

function addSample(u, t, r) {
  const kept = u.samples;
  const last = kept.t.length - 1;
  if (!r && (last < 0 || kept.mode[last] === 'GAP')) return;
  kept.t.push(t);
  kept.v.push(r ? r.voltage : null);
  kept.a.push(r ? r.current : null);
  kept.p.push(r ? r.power : null);
  kept.mode.push(r ? r.mode : 'GAP');
  // Old samples go in batches, not one shift per reading.
  if (kept.t[0] < t - kKeep - 60) {
    const from = firstAfter(t - kKeep, kept);
    for (const k of Object.keys(kept)) kept[k].splice(0, from);
  }
  if (u === here() && pausedAt === null) drawChart();
}

// A lost session: the gap right after the supply's last reading (the page's
// clock may not be the server's).
function addGap(u) {
  const t = u.samples.t;
  if (t.length) addSample(u, t[t.length - 1] + 0.001, null);
}

// The index of the first sample after time t (the times only rise).
function firstAfter(t, kept = samples) {
  let low = 0, high = kept.t.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (kept.t[mid] <= t) low = mid + 1; else high = mid;
  }
  return low;
}

const chartWindow = () => Number($('chart-window').value);

function drawChart() {
  if (!chart || !samples.t.length) return;
  const end = pausedAt ?? samples.t[samples.t.length - 1];
  const from = firstAfter(end - chartWindow()), to = firstAfter(end);
  chart.setData([samples.t.slice(from, to), samples.v.slice(from, to), samples.a.slice(from, to)], false);
  chart.setScale('x', { min: end - chartWindow(), max: end });
  // Each axis from 0 to its own window's high edge (else the setting's range):
  // scaled alike, a resistive load would draw one trace on top of the other.
  for (const name of ['voltage', 'current']) chart.setScale(unitOf(name), { min: 0, max: axisTop(name) });
}

const axisTop = (name) => {
  const high = windowHigh[name] ?? setting(name).fields[0].range[1];
  return high > 0 ? high : 1;  // a window shut at 0 still draws its axis
};

function makeChart() {
  const box = $('chart');
  const volts = unitOf('voltage'), amperes = unitOf('current');
  const fixed = (name) => ({ auto: false, range: () => [0, axisTop(name)] });
  chart = new uPlot({
    width: Math.max(300, box.clientWidth), height: 220,
    scales: { x: { time: true }, [volts]: fixed('voltage'), [amperes]: fixed('current') },
    // Two styles, so the traces stay apart to the eye where they cross.
    series: [{}, { label: `voltage ${volts}`, stroke: '#2156a5', width: 2, scale: volts },
             { label: `current ${amperes}`, stroke: '#c2410c', width: 2, dash: [8, 5], scale: amperes }],
    axes: [{}, { scale: volts, label: `voltage ${volts}`, stroke: '#2156a5' },
           { scale: amperes, side: 1, label: `current ${amperes}`, stroke: '#c2410c', grid: { show: false } }],
  }, [[], [], []], box);
  window.addEventListener('resize', () => chart.setSize({ width: Math.max(300, box.clientWidth), height: 220 }));
  drawChart();
}

function pauseChart() {
  pausedAt = pausedAt === null && samples.t.length ? samples.t[samples.t.length - 1] : null;
  $('chart-pause').textContent = pausedAt === null ? 'Pause' : 'Resume';
  $('chart-state').textContent = pausedAt === null ? ''
    : `paused at ${clock(new Date(pausedAt * 1000))}; readings are still kept`;
  drawChart();
}

// The readings the chart shows (its window, or the part zoomed into), in the
// columns of kelox measure --log.
function chartCsv() {
  const { min, max } = chart.scales.x;
  const from = firstAfter(min - 1e-9), to = firstAfter(max);
  const head = `timestamp,elapsed_s,voltage_${unitOf('voltage')},current_${unitOf('current')},power_${unitOf('power')},mode`;
  const lines = [head];
  for (let i = from; i < to; i++) {
    const cells = [new Date(samples.t[i] * 1000).toISOString(), (samples.t[i] - samples.t[from]).toFixed(3)];
    if (samples.mode[i] === 'GAP') cells.push('', '', '');
    else cells.push(samples.v[i].toFixed(3), samples.a[i].toFixed(3), samples.p[i].toFixed(1));
    cells.push(samples.mode[i]);
    lines.push(cells.join(','));
  }
  return lines.join('\n') + '\n';
}

function download(name, text) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
  link.download = name;
  link.click();
  URL.revokeObjectURL(link.href);
}

// Without a session nothing shown is known: readings and badges greyed and blanked.
function showDisconnected(message, problem) {
  const conn = $('conn');
  conn.className = 'lost';
  conn.textContent = message;
  conn.title = problem || '';
  document.body.classList.add('disconnected');
  for (const id of ['reading-voltage', 'reading-current', 'reading-power', 'reading-mode']) $(id).textContent = '–';
  $('reading-mode').className = 'badge';
  for (const p of ['ovp', 'ocp']) {
    $(`${p}-tripped`).classList.remove('tripped');
    $(`${p}-tripped`).textContent = 'unknown';
    $(`${p}-rearm`).disabled = true;
  }
  $('output-toggle').disabled = true;
  $('output-state').textContent = 'Output state unknown';
  $('output-state').classList.remove('on');
}

const lostText = (s) => (s.was_connected ? 'session lost, reconnecting…' : 'disconnected, retrying…');

// One supply's snapshot: kept, on its card, and in the full panel when it is
// the selected one.
function showSnapshot(s) {
  const u = supplyState(s.supply ?? 0);
  u.snapshot = s;
  if (!s.connected) {
    u.wasConnected = false;
    addGap(u);
  } else {
    if (!u.wasConnected) {  // the instrument (back) after none: what it holds now
      u.wasConnected = true;
      if (u === here()) refreshSettings();
      loadIdentity(u.index);
    }
    u.updates += 1;
    const q = s.sequence;
    if (q.state !== 'RDY') u.seq.running = true;
    else if (u.seq.running) {  // a run ended: the set points it left
      u.seq.running = false;
      if (u === here()) refreshSettings();
    }
    addSample(u, (s.time ?? Date.now()) / 1000, s.reading);
  }
  showCard(u);
  if (u === here()) showPanel(s);
}

// The full panel: the selected supply.
function showPanel(s) {
  const u = here();
  if (!s.connected) return showDisconnected(lostText(s), s.problem);
  const conn = $('conn');
  conn.className = 'ok';
  conn.textContent = 'connected';
  conn.title = '';
  document.body.classList.remove('disconnected');
  $('updates').textContent = String(u.updates);
  const r = s.reading;
  $('reading-voltage').textContent = r.voltage.toFixed(3);
  $('reading-current').textContent = r.current.toFixed(3);
  $('reading-power').textContent = r.power.toFixed(1);
  $('reading-mode').textContent = r.mode;
  $('reading-mode').className = `badge mode-${r.mode}`;
  // The button says what it does; the state is beside it.
  const toggle = $('output-toggle');
  toggle.disabled = false;
  toggle.classList.toggle('on', s.output);
  toggle.textContent = s.output ? 'Switch output off' : 'Switch output on';
  toggle.dataset.on = s.output ? '1' : '0';
  $('output-state').textContent = s.output ? 'Output is on' : 'Output is off';
  $('output-state').classList.toggle('on', s.output);
  for (const p of ['ovp', 'ocp']) {
    const tripped = s[`${p}_tripped`];
    const indicator = $(`${p}-tripped`);
    indicator.classList.toggle('tripped', tripped);
    indicator.textContent = tripped ? 'TRIPPED' : 'ok';
    $(`${p}-rearm`).disabled = !tripped;
  }
  for (const k of ['umin', 'umax', 'imin', 'imax']) $(`minmax-${k}`).textContent = s.minmax[k].toFixed(3);
  const q = s.sequence;
  $('seq-progress').value = q.state === 'RDY' ? (u.seq.started ? 1 : 0) : q.progress;
  $('seq-state').textContent = q.state === 'RDY' ? (u.seq.started ? 'finished' : 'ready')
                                                 : `${q.state} step ${q.step} pass ${q.pass}`;
  // The running step in the table (as this page loaded it).
  for (const row of $('seq-table').tBodies[0].rows)
    row.classList.toggle('running', q.state !== 'RDY' && row.querySelector('.seq-step').value.trim() === String(q.step));
}

let shownLog = '';
function showLog(entries) {
  const key = entries.map((e) => e.id).join(',');
  if (key === shownLog) return;
  shownLog = key;
  $('log').replaceChildren(...entries.slice().reverse().map((e) => {
    const li = document.createElement('li');
    // One log for every supply: each line says whose it is.
    const whose = several() && e.supply !== undefined && supplyState(e.supply).name ? `${supplyState(e.supply).name}: ` : '';
    li.textContent = `${e.time}  ${whose}${e.message}`;
    li.className = e.kind || 'error';
    return li;
  }));
}

// Asks for the event stream by hand, only for its status, and hangs up.
async function probeToken() {
  const abort = new AbortController();
  try {
    const response = await fetch('/api/events', { signal: abort.signal });
    if (response.status === 403) showWrongToken();
  } catch (e) { /* unreachable: the event stream keeps trying */ }
  abort.abort();
}

let events = null;
// One stream for the page, whatever the number of supplies: each event holds
// the snapshots published since the last, and the log when it changed.
function connect() {
  events = new EventSource(at('/api/events', 'all'));
  events.onmessage = (event) => {
    const e = JSON.parse(event.data);
    if (e.log) showLog(e.log);
    for (const s of e.supplies) showSnapshot(s);
  };
  events.onerror = () => {
    // The browser tries again by itself; say so meanwhile. An event stream
    // does not tell a refusal from a lost server: a request does.
    if (wrongToken) return;
    const message = 'panel unreachable, reconnecting…';
    showDisconnected(message);
    for (const u of supplies) {
      addGap(u);
      showCard(u, message);
    }
    probeToken();
  };
  events.onopen = async () => {
    if (await loadSupplies()) for (const u of supplies) loadIdentity(u.index);
    refreshSettings();
  };
}

// "TARVELL...,SIM000001,1.00  ·  psu1 (TCPIP0::...)": the reply to *IDN? and which supply it is.
async function loadIdentity(i) {
  const u = supplyState(i);
  const result = await api(at('/api/identity', i));
  const resource = result.resource || u.resource;
  const name = result.name && result.name !== resource ? `${result.name} (${resource})` : resource;
  u.identity = result.ok ? result.identity : '';
  // With several the header names the supply already: its identity, and the resource behind an alias.
  const shown = several() ? (resource !== u.name ? resource : '') : name;
  u.identityLine = result.ok ? [result.identity, shown].filter(Boolean).join('  ·  ') : (shown || result.error);
  showCard(u);
  if (u === here()) $('identity').textContent = u.identityLine;
}

// The names of the supplies; with several, a card for each.
async function loadSupplies() {
  const result = await api('/api/supplies');
  if (!result.ok) return false;
  for (const s of result.supplies) Object.assign(supplyState(s.supply), { name: s.name, resource: s.resource });
  if (!listed) {
    listed = true;
    if (several()) buildCards();
  }
  return true;
}

// ---- Cards, one per supply -------------------------------------------------

const cardPart = (i, part) => $(`card-${i}-${part}`);

function buildCards() {
  const box = $('supplies');
  box.hidden = false;
  document.body.classList.add('rack');
  for (const u of supplies) {
    const card = document.createElement('article');
    card.className = 'supply-card';
    card.id = `card-${u.index}`;
    card.tabIndex = 0;
    card.title = `show ${u.name} in the full panel`;
    const part = (tag, name, className, text = '') => {
      const element = document.createElement(tag);
      if (name) element.id = `card-${u.index}-${name}`;
      element.className = className || '';
      element.textContent = text;
      return element;
    };
    const head = part('div', null, 'card-head');
    head.append(part('h2', 'name', 'card-name', u.name), part('span', 'conn', 'card-conn lost', 'connecting…'));
    const who = part('div', null, 'card-who');
    who.append(part('span', 'identity', 'card-identity', '…'));
    if (u.resource !== u.name) who.append(part('span', 'resource', 'card-resource', u.resource));
    const readings = part('div', null, 'card-readings');
    for (const [name, quantity] of [['voltage', 'voltage'], ['current', 'current'], ['power', 'power']]) {
      const meter = part('span', null, 'card-meter');
      const unit = part('small', null, '');
      unit.dataset.unitOf = quantity;
      if (description.length) unit.textContent = unitOf(quantity);
      meter.append(part('span', name, '', '–'), unit);
      readings.append(meter);
    }
    readings.append(part('span', 'mode', 'badge', '–'));
    const protections = part('div', null, 'card-protections');
    for (const p of ['ovp', 'ocp']) protections.append(`${p.toUpperCase()} `, part('span', p, 'indicator', 'unknown'), ' ');
    const output = part('div', null, 'card-output');
    const toggle = part('button', 'output-toggle', 'output-toggle', 'Switch output on');
    toggle.type = 'button';
    toggle.disabled = true;
    toggle.addEventListener('click', (event) => {
      event.stopPropagation();  // the switch, not a selection
      switchOutput(u.index);
    });
    output.append(part('span', 'output-state', 'state', 'Output state unknown'), toggle);
    card.append(head, who, readings, protections, output, part('div', 'error', 'error'));
    card.addEventListener('click', () => select(u.index));
    card.addEventListener('keydown', (event) => {
      if (event.target === card && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault();
        select(u.index);
      }
    });
    box.append(card);
    showCard(u);
  }
  const kept = Number(sessionStorage.getItem('kelox-supply'));
  select(Number.isInteger(kept) && kept > 0 && kept < supplies.length ? kept : 0, true);
}

// A supply's card from its last snapshot; unreachable: the page lost the panel.
function showCard(u, unreachable) {
  const card = $(`card-${u.index}`);
  if (!card) return;
  const s = u.snapshot;
  const connected = !unreachable && s && s.connected;
  card.classList.toggle('disconnected', !connected);
  const conn = cardPart(u.index, 'conn');
  conn.className = `card-conn ${connected ? 'ok' : 'lost'}`;
  conn.textContent = unreachable || (!s ? 'connecting…' : connected ? 'connected' : lostText(s));
  conn.title = (!connected && s && s.problem) || '';
  cardPart(u.index, 'identity').textContent = u.identity || '…';
  const r = connected ? s.reading : null;
  cardPart(u.index, 'voltage').textContent = r ? r.voltage.toFixed(3) : '–';
  cardPart(u.index, 'current').textContent = r ? r.current.toFixed(3) : '–';
  cardPart(u.index, 'power').textContent = r ? r.power.toFixed(1) : '–';
  const mode = cardPart(u.index, 'mode');
  mode.textContent = r ? r.mode : '–';
  mode.className = r ? `badge mode-${r.mode}` : 'badge';
  for (const p of ['ovp', 'ocp']) {
    const tripped = connected && s[`${p}_tripped`];
    const indicator = cardPart(u.index, p);
    indicator.classList.toggle('tripped', !!tripped);
    indicator.textContent = !connected ? 'unknown' : tripped ? 'TRIPPED' : 'ok';
  }
  const toggle = cardPart(u.index, 'output-toggle');
  const on = connected && s.output;
  toggle.disabled = !connected;
  toggle.classList.toggle('on', on);
  toggle.textContent = on ? 'Switch output off' : 'Switch output on';
  const state = cardPart(u.index, 'output-state');
  state.textContent = !connected ? 'Output state unknown' : on ? 'Output is on' : 'Output is off';
  state.classList.toggle('on', on);
}

// The full panel shows supply i: its values, chart, table and state; what
// the panel showed of the one before (typed text, messages) goes.
function select(i, first = false) {
  if (i === selected && !first) return;
  const before = here();
  if (i !== selected) {
    before.seq.rows = tableRows();
    before.seq.origin = $('seq-origin').textContent;
  }
  selected = i;
  sessionStorage.setItem('kelox-supply', String(i));
  const u = here();
  for (const card of document.querySelectorAll('.supply-card'))
    card.setAttribute('aria-current', String(card.id === `card-${i}`));
  $('supply-name').textContent = u.name;
  $('identity').textContent = u.identityLine || '…';
  samples = u.samples;
  windowHigh = u.windowHigh;
  if (pausedAt !== null) pauseChart();  // resumed: the pause was the other one's chart
  // Nothing of the supply before stays in the controls.
  for (const input of document.querySelectorAll('.controls input, .controls select')) {
    delete input.dataset.edited;
    input.classList.remove('differs');
    if (input.type === 'text') input.value = '';
  }
  for (const element of document.querySelectorAll('.controls .error, .controls .window')) element.textContent = '';
  for (const element of document.querySelectorAll('[id^="setpoint-"]')) element.textContent = '–';
  for (const id of ['seq-message', 'setup-message']) $(id).textContent = '';
  $('seq-table').tBodies[0].replaceChildren();
  for (const row of u.seq.rows) addStep(row);
  showEmptyTable();
  $('seq-origin').textContent = u.seq.origin ?? kNothingLoaded;
  if (u.snapshot) showPanel(u.snapshot);
  else showDisconnected('connecting…');
  drawChart();
  if (description.length) refreshSettings(true);
}

// ---- Sequencer table --------------------------------------------------------

const kColumns = ['step', 'voltage', 'current', 'time', 'function'];
const kNothingLoaded = 'Nothing loaded yet.';
// Each supply's u.seq.touched: whether the table holds steps this page
// loaded, added or edited for it. An untouched or empty table is never
// written (it would overwrite the instrument's steps with nothing it was given).

function showEmptyTable() {
  $('seq-empty').hidden = $('seq-table').tBodies[0].rows.length > 0;
}

function addStep(values) {
  const tbody = $('seq-table').tBodies[0];
  const next = tbody.rows.length + 1;
  values = values || { step: String(next), voltage: '0', current: '1', time: '1', function: 'NF' };
  const row = tbody.insertRow();
  for (const column of kColumns) {
    const input = document.createElement('input');
    input.value = values[column] ?? '';
    input.className = `seq-${column}`;
    row.insertCell().append(input);
  }
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.textContent = '×';
  remove.addEventListener('click', () => { row.remove(); tableEdited(); });
  row.insertCell().append(remove);
  showEmptyTable();
}

function tableEdited() {
  here().seq.touched = true;
  showEmptyTable();
  $('seq-origin').textContent = 'Edited in this page, not written to the instrument yet.';
}

// RFC 4180: a cell with a separator, a quote or a line end is quoted.
const csvCell = (text) => (/[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text);

// The table's cells, column by column, as typed.
const tableRows = () => [...$('seq-table').tBodies[0].rows].map(
  (row) => Object.fromEntries(kColumns.map((c) => [c, row.querySelector(`.seq-${c}`).value])));

function tableCsv() {
  const lines = [kColumns.join(',')];
  for (const row of tableRows()) lines.push(kColumns.map((c) => csvCell(row[c].trim())).join(','));
  return lines.join('\n') + '\n';
}

// The steps as the server read them, into supply u's table (on the page while
// it is selected); the table is what this page loaded, never what the
// instrument holds (its steps cannot be read back).
function showSteps(steps, origin, u = here()) {
  const rows = steps.map((step) => Object.fromEntries(kColumns.map((c) => [c, String(step[c])])));
  u.seq.touched = true;
  if (u !== here()) {
    u.seq.rows = rows;
    u.seq.origin = origin;
    return;
  }
  $('seq-table').tBodies[0].replaceChildren();
  for (const row of rows) addStep(row);
  showEmptyTable();
  $('seq-origin').textContent = origin;
}

const stepCount = (steps) => `${steps.length} ${steps.length === 1 ? 'step' : 'steps'}`;

function sequenceMessage(text, ok, u = here()) {
  if (u !== here()) return;  // said of a supply no longer shown
  const message = $('seq-message');
  message.textContent = text;
  message.className = ok ? 'success' : 'error';
}

// The file goes to the server as it is, read there by the tool's own CSV
// reader; a refused file leaves the table as it was.
async function loadSequenceFile(file) {
  const u = here();
  const result = await api('/api/sequence/parse', file);
  if (!result.ok) return sequenceMessage(`${file.name}: ${result.error}`, false, u);
  showSteps(result.steps, `Loaded from ${file.name}, not written to the instrument yet.`, u);
  sequenceMessage(`${stepCount(result.steps)} read from ${file.name}`, true, u);
}

async function writeSequence() {
  const u = here();
  if (!$('seq-table').tBodies[0].rows.length || !u.seq.touched) {
    sequenceMessage('Nothing written: the table holds no steps. The instrument\'s steps cannot be read back; '
                    + 'load a file or add steps first.', false);
    return false;
  }
  const result = await api(at('/api/sequence', u.index), { csv: tableCsv() });
  if (!result.ok) {
    sequenceMessage(result.error, false, u);
    return false;
  }
  showSteps(result.steps, `Written to the instrument at ${clock(new Date())}.`, u);
  sequenceMessage(`${stepCount(result.steps)} written`, true, u);
  if (u === here()) refreshSettings();
  return true;
}

// ---- Confirmation and setups ----------------------------------------------

// Asks in the page (the readings go on meanwhile); resolves true for yes.
function confirmAction(text, yes) {
  const dialog = $('confirm');
  $('confirm-text').textContent = text;
  $('confirm-yes').textContent = yes;
  dialog.returnValue = '';
  dialog.showModal();
  return new Promise((resolve) => dialog.addEventListener('close', () => resolve(dialog.returnValue === 'yes'), { once: true }));
}

// "12.000 V and 2.000 A": the set points the output goes to, as the page read them last.
function setPointsText() {
  const shown = ['voltage', 'current'].map((n) => $(`setpoint-${n}`).textContent).filter((t) => t !== '–');
  return shown.length ? ` at ${shown.join(', current limited to ')}` : '';
}

// The set points supply i's output goes to: the selected one's as the page
// read them last, another's read now.
async function setPointsOf(i) {
  if (i === selected) return setPointsText();
  const result = await api(at('/api/settings', i));
  if (!result.values || !description.length) return '';
  const shown = ['voltage', 'current'].map((n) => `${formatValue(setting(n).fields[0], result.values[n])} ${unitOf(n)}`);
  return ` at ${shown.join(', current limited to ')}`;
}

// The full panel's switch, or a card's: on asks first, off goes at once.
async function switchOutput(i) {
  const s = supplyState(i).snapshot;
  const on = !(s && s.connected && s.output);
  if (on && !(await confirmAction(`Switch the output${ofSupply(i)} on${await setPointsOf(i)}?`, 'Switch on'))) return;
  const result = await applySetting(setting('output'), on, i);
  const error = cardPart(i, 'error');
  if (error) error.textContent = result.ok ? '' : result.error;
}

async function rearm(label) {
  const i = selected;
  if (!(await confirmAction(`Re-arm ${label}${ofSupply(i)}? This switches the output on${setPointsText()}.`,
                            'Re-arm'))) return;
  await api(at('/api/action', i), { action: 'rearm' });
}

function buildSetups(range) {
  const select = $('setup-memory');
  if (!range) return;
  for (let n = range[0]; n <= range[1]; n++) select.add(new Option(String(n), String(n)));
}

function setupMessage(text, ok, i) {
  if (i !== selected) return;
  const message = $('setup-message');
  message.textContent = text;
  message.className = ok ? 'success' : 'error';
}

async function setupAction(action) {
  const i = selected;
  const memory = Number($('setup-memory').value);
  const into = several() ? ` into ${here().name}` : '';
  // A recall takes the memory's set points at once; with the output on, that is the output's.
  if (action === 'recall' && $('output-toggle').dataset.on === '1'
      && !(await confirmAction(`Recall memory ${memory}${into}? The output is on: it takes the memory's set points at once.`,
                               'Recall'))) return;
  const result = await api(at('/api/action', i), { action, memory });
  setupMessage(result.ok ? result.message : result.error, result.ok, i);
  if (result.ok && action === 'recall' && i === selected) refreshSettings();
}

// "readings-psu2.csv": a file name with the supply's name where there are several.
const fileName = (stem) => (several() ? `${stem}-${here().name.replace(/[^A-Za-z0-9_-]+/g, '_')}.csv` : `${stem}.csv`);

function wire() {
  $('output-toggle').addEventListener('click', () => switchOutput(selected));
  for (const p of ['ovp', 'ocp']) $(`${p}-rearm`).addEventListener('click', () => rearm(p.toUpperCase()));
  $('setup-save').addEventListener('click', () => setupAction('save'));
  $('setup-recall').addEventListener('click', () => setupAction('recall'));
  $('minmax-reset').addEventListener('click', () => api(at('/api/action', selected), { action: 'minmax_reset' }));
  $('log-clear').addEventListener('click', () => api('/api/action', { action: 'clear_log' }));
  $('seq-add').addEventListener('click', () => { addStep(); tableEdited(); });
  $('seq-table').addEventListener('input', tableEdited);
  $('seq-save').addEventListener('click', () => download(fileName('sequence'), tableCsv()));
  $('chart-window').addEventListener('change', drawChart);
  $('chart-pause').addEventListener('click', pauseChart);
  $('chart-export').addEventListener('click', () => { if (chart) download(fileName('readings'), chartCsv()); });
  $('seq-file').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    if (file) await loadSequenceFile(file);
    event.target.value = '';
  });
  $('seq-write').addEventListener('click', writeSequence);
  $('seq-run').addEventListener('click', async () => {
    const u = here();
    const result = await api(at('/api/action', u.index), { action: 'sequence_run' });
    if (result.ok) { u.seq.started = true; u.seq.running = true; }
    else sequenceMessage(result.error, false, u);
  });
  $('seq-stop').addEventListener('click', () => api(at('/api/action', selected), { action: 'sequence_stop' }));
}

wire();
showEmptyTable();
connect();
setInterval(() => { if (description.length) refreshSettings(); }, 2000);

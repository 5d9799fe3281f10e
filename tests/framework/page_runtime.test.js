// The page runtime's own behaviour in a real DOM (jsdom): event delegation, controlled fields
// and the pacing of mouse moves.
//   VELLORA_NODE_MODULES=<node_modules> node --test page_runtime.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { JSDOM } = require(path.join(process.env.VELLORA_NODE_MODULES, 'jsdom'));

const runtimeSource = fs.readFileSync(path.join(__dirname, '../../src/framework/js/runtime.js'), 'utf8');

function page(setUp) {
  const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { runScripts: 'outside-only' });
  if (setUp) setUp(dom.window);
  dom.window.eval(runtimeSource);
  const posted = [];
  const runtime = dom.window.VelloraRuntime.create(dom.window.document.body, (m) => posted.push(JSON.parse(m)));
  const window = dom.window;
  const byId = (id) => window.document.querySelector(`[data-test="${id}"]`);
  const fire = (element, type, init) => {
    const Constructor = type === 'input' ? window.Event : type === 'keydown' ? window.KeyboardEvent : window.MouseEvent;
    const event = new Constructor(type, Object.assign({ bubbles: true, cancelable: true }, init || {}));
    element.dispatchEvent(event);
    return event;
  };
  return { runtime, posted, window, byId, fire };
}

// [id, tag, attrs, props, listeners, children]
const element = (id, tag, listeners, children, props) => [id, tag, [['data-test', String(id)]], props || [], listeners || [], children || []];

test('the page announces itself once it is set up', () => {
  const { posted } = page();
  assert.deepStrictEqual(posted, [{ k: 'ready' }]);
});

test('a click reaches every listening ancestor, innermost first, until one stops it', () => {
  const { runtime, posted, byId, fire } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [
    element(1, 'div', [['click', 1]], [
      element(2, 'div', [['click', 2]], [element(3, 'button', [['click', 1]], [[4, 'press']])]),
      element(5, 'span', [['click', 1]], [[6, 'free']]),
    ]),
  ]]] });
  posted.length = 0;
  fire(byId(3), 'click', { clientX: 12, screenX: 112, button: 0 });
  fire(byId(5).firstChild.parentNode, 'click');
  assert.deepStrictEqual(posted.map((m) => m.ids), [[3], [5, 1]]);
  assert.strictEqual(posted[0].x, 12);
  assert.strictEqual(posted[0].sx, 112);
  assert.ok(posted[1].seq > posted[0].seq);
});

test('key presses carry their modifiers and whether a text field had them', () => {
  const { runtime, posted, byId, fire } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [
    element(1, 'div', [['keydown', 1]], [element(2, 'input', [], [], [['value', '']]), element(3, 'button')]),
  ]]] });
  posted.length = 0;
  fire(byId(3), 'keydown', { key: 'Z', ctrlKey: true, shiftKey: true });
  fire(byId(3), 'keydown', { key: 'y', metaKey: true, altKey: true });
  fire(byId(2), 'keydown', { key: 'z', ctrlKey: true });
  assert.deepStrictEqual(posted.map((m) => [m.key, m.m]), [['Z', 1 | 2], ['y', 1 | 4], ['z', 1 | 8]]);
});

test('a key pressed with nothing focused goes to the element marked for window keys', () => {
  const { runtime, posted, window, byId, fire } = page();
  const marked = ['data-window-keys', ''];
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [
    element(1, 'div', [['keydown', 1]]),
    [2, 'div', [['data-test', '2'], marked], [], [['keydown', 1]], [element(3, 'input', [['keydown', 1]])]],
  ]]] });
  posted.length = 0;
  fire(window.document.body, 'keydown', { key: 'z', ctrlKey: true });
  fire(byId(3), 'keydown', { key: 'a' });
  assert.deepStrictEqual(posted.map((m) => m.ids), [[2], [3, 2]]);
});

test('a listener that prevents the default cancels the event', () => {
  const { runtime, byId, fire } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [element(1, 'div', [['contextmenu', 4]])]]] });
  const event = fire(byId(1), 'contextmenu');
  assert.strictEqual(event.defaultPrevented, true);
});

test('a field keeps what the user typed until the program has seen it', () => {
  const { runtime, posted, byId, fire } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [element(1, 'input', [['input', 1]], [], [['value', '']])]]] });
  const field = byId(1);
  field.value = 'a';
  fire(field, 'input');
  field.value = 'ab';
  fire(field, 'input');
  const [first, second] = posted.slice(1);
  assert.strictEqual(first.v, 'a');
  assert.strictEqual(first.tid, 1);
  // The answer to the first keystroke arrives after the second was typed: it must not undo it.
  runtime.receive({ ack: first.seq, reset: false, ops: [['p', 1, 'value', 'a']] });
  assert.strictEqual(field.value, 'ab');
  // Once the program has seen the latest keystroke its value wins, even if it differs.
  runtime.receive({ ack: second.seq, reset: false, ops: [['p', 1, 'value', 'AB']] });
  assert.strictEqual(field.value, 'AB');
});

test('mouse moves wait for the previous one to be answered and only the latest is kept', () => {
  const { runtime, posted, byId, fire } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [element(1, 'div', [['mousemove', 1], ['mouseup', 1]])]]] });
  posted.length = 0;
  const target = byId(1);
  fire(target, 'mousemove', { clientX: 10 });
  fire(target, 'mousemove', { clientX: 20 });
  fire(target, 'mousemove', { clientX: 30 });
  assert.deepStrictEqual(posted.map((m) => m.x), [10]);
  runtime.receive({ ack: posted[0].seq, reset: false, ops: [] });
  assert.deepStrictEqual(posted.map((m) => m.x), [10, 30]);
  // A button release while a move waits goes out after that move, never before it.
  fire(target, 'mousemove', { clientX: 40 });
  fire(target, 'mouseup', { clientX: 41 });
  assert.deepStrictEqual(posted.map((m) => m.type + m.x), ['mousemove10', 'mousemove30', 'mousemove40', 'mouseup41']);
});

test('removed nodes are forgotten and a reset starts from an empty host', () => {
  const { runtime, window } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [element(1, 'ul', [], [element(2, 'li'), element(3, 'li')])]]] });
  runtime.receive({ ack: 0, reset: false, ops: [['d', 2], ['a', 2, 'class', 'ghost'], ['m', 1, 2, 0]] });
  assert.strictEqual(window.document.body.innerHTML, '<ul data-test="1"><li data-test="3"></li></ul>');
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [element(9, 'p')]]] });
  assert.strictEqual(window.document.body.innerHTML, '<p data-test="9"></p>');
});

test('a scroll tells the position and view height of the scrolled element, paced per element', () => {
  const { runtime, posted, byId, window } = page();
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [
    element(1, 'div', [['scroll', 1]]),
    element(2, 'div', [['scroll', 1]]),
  ]]] });
  posted.length = 0;
  const scroll = (element, top) => {
    Object.defineProperty(element, 'clientHeight', { value: 300, configurable: true });
    element.scrollTop = top;
    element.dispatchEvent(new window.Event('scroll', { bubbles: false }));
  };
  scroll(byId(1), 100);
  scroll(byId(1), 200);
  scroll(byId(2), 5);
  scroll(byId(1), 300);
  assert.deepStrictEqual(posted.map((m) => [m.type, m.ids[0], m.st, m.ch]), [['scroll', 1, 100, 300], ['scroll', 2, 5, 300]]);
  runtime.receive({ ack: posted[0].seq, reset: false, ops: [] });
  assert.deepStrictEqual(posted.map((m) => [m.ids[0], m.st]), [[1, 100], [2, 5], [1, 300]]);
});

test('an element that listens for measure is told its size while it is in the page', () => {
  const observers = [];
  const { runtime, posted, byId } = page((window) => {
    window.ResizeObserver = class {
      constructor(callback) { this.callback = callback; this.watched = new Set(); observers.push(this); }
      observe(element) { this.watched.add(element); }
      unobserve(element) { this.watched.delete(element); }
      resize(element) { this.callback([{ target: element }]); }
    };
  });
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [
    element(1, 'table', [], [element(2, 'tr', [['measure', 1]]), element(3, 'tr'), element(4, 'tr')]),
  ]]] });
  const [observer] = observers;
  assert.deepStrictEqual([...observer.watched].map((e) => e.getAttribute('data-test')), ['2']);
  // Measured as soon as the batch is in the page (jsdom lays nothing out: all sizes are 0).
  assert.deepStrictEqual(posted.filter((m) => m.k === 'ev').map((m) => [m.type, m.ids, m.h, m.ns]), [['measure', [2], 0, 0]]);
  const row = byId(2);
  Object.defineProperty(row, 'offsetHeight', { value: 44, configurable: true });
  row.getBoundingClientRect = () => ({ top: 100 });
  byId(3).getBoundingClientRect = () => ({ top: 145 });
  posted.length = 0;
  // A change of size is told once the previous measurement is answered, and the same size only once.
  observer.resize(row);
  assert.deepStrictEqual(posted, []);
  runtime.receive({ ack: 1000, reset: false, ops: [] });
  observer.resize(row);
  assert.deepStrictEqual(posted.map((m) => [m.type, m.ids, m.h, m.ns]), [['measure', [2], 44, 45]]);
  Object.defineProperty(row, 'offsetHeight', { value: 50 });
  observer.resize(row);
  runtime.receive({ ack: posted[0].seq, reset: false, ops: [] });
  assert.deepStrictEqual(posted.map((m) => [m.ids[0], m.h]), [[2, 44], [2, 50]]);

  // A listener added later starts the watch and one removed ends it; so does removing the element.
  runtime.receive({ ack: posted[1].seq, reset: false, ops: [['l', 3, 'measure', 1], ['L', 2, 'measure']] });
  assert.deepStrictEqual([...observer.watched].map((e) => e.getAttribute('data-test')), ['3']);
  runtime.receive({ ack: 0, reset: false, ops: [['d', 1]] });
  assert.strictEqual(observer.watched.size, 0);
  observer.resize(row);
  assert.strictEqual(posted.length, 3, 'a removed element is not measured');
});

test('an element that listens for painted is told once, two frames after its batch, while it is in the page', () => {
  const frames = [];
  const { runtime, posted } = page((window) => {
    window.requestAnimationFrame = (callback) => frames.push(callback);
  });
  const nextFrame = () => { for (const callback of frames.splice(0)) callback(); };
  runtime.receive({ ack: 0, reset: true, ops: [['c', 0, 0, [
    element(1, 'div', [], [element(2, 'table', [['painted', 1]]), element(3, 'div', [['painted', 1]])]),
  ]]] });
  posted.length = 0;
  nextFrame();
  assert.deepStrictEqual(posted, [], 'not before the frame that paints the batch has passed');
  nextFrame();
  assert.deepStrictEqual(posted.map((m) => [m.type, m.ids]), [['painted', [2]], ['painted', [3]]]);

  // Later batches tell nothing more; a listener added later is told after its own batch, unless
  // its element has left the page by then.
  posted.length = 0;
  runtime.receive({ ack: 0, reset: false, ops: [['a', 2, 'class', 'x'], ['l', 3, 'painted', 1], ['L', 3, 'painted']] });
  nextFrame();
  nextFrame();
  assert.deepStrictEqual(posted, []);
  runtime.receive({ ack: 0, reset: false, ops: [['l', 3, 'painted', 1]] });
  runtime.receive({ ack: 0, reset: false, ops: [['d', 3]] });
  nextFrame();
  nextFrame();
  assert.deepStrictEqual(posted, []);
});

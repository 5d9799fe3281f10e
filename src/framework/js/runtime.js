// The page side of the UI runtime: applies the DOM operations the program sends and hands DOM
// events back to it. It knows nothing of the application and nothing of the web view that hosts
// it: the host supplies the element to render into and a function that posts a text message.
//
//   const runtime = VelloraRuntime.create(hostElement, postMessageText);
//   runtime.receive(batch);   // a batch object: {ack, reset, ops}
//
// Two kinds of message carry geometry: a `scroll` event tells the scrolled element's scrollTop and
// clientHeight, and an element that listens for `measure` is told its height, width, scrollTop,
// clientHeight and the distance from its top to the top of its next element sibling, once the
// batch that made it listen is applied and whenever its size changes after that. An element that
// listens for `painted` is told once, when the page has painted the batch that made it listen
// (two animation frames after it was applied), so that the program can hold back work that would
// compete with that paint.
(function (global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const EVENT_TYPES = [
    'click', 'input', 'change', 'keydown', 'mousedown', 'mousemove', 'mouseup', 'contextmenu', 'scroll',
  ];
  // Events that come faster than the program answers: one waits while an earlier one is unanswered,
  // and only the latest is kept. Mouse moves are paced together wherever the pointer is; scrolls
  // and measurements per element.
  const PACED_TYPES = ['mousemove', 'scroll', 'measure'];

  function pacingKey(message) {
    if (!PACED_TYPES.includes(message.type)) return null;
    return message.type === 'mousemove' ? message.type : message.type + ':' + message.tid;
  }
  const CALLS_HANDLER = 1;
  const STOPS_PROPAGATION = 2;
  const PREVENTS_DEFAULT = 4;

  function create(host, post) {
    const doc = host.ownerDocument;
    const nodes = new Map([[0, host]]);
    let sequence = 0;
    let acknowledged = 0;
    // Per pacing key: the sequence number of the message in flight, and the one waiting for it.
    const inFlight = new Map();
    const pending = new Map();
    const sizeObserver = typeof global.ResizeObserver === 'function'
      ? new global.ResizeObserver((entries) => { for (const entry of entries) measured(entry.target); })
      : null;

    // Elements that started listening for `measure` during a batch: measured once it is applied
    // (the size observer does not report every kind of box, table rows for one, and reports only
    // with the next frame).
    const toMeasure = new Set();
    // Elements that started listening for `painted` during a batch.
    const toTellPainted = new Set();

    function watchSize(element, on) {
      if (on) {
        toMeasure.add(element);
      } else {
        toMeasure.delete(element);
        delete element.__vmeasured;
      }
      if (!sizeObserver) return;
      if (on) sizeObserver.observe(element);
      else sizeObserver.unobserve(element);
    }

    function forget(node) {
      if (node.__vid !== undefined) nodes.delete(node.__vid);
      if (node.__vl && node.__vl.measure !== undefined) watchSize(node, false);
      for (let child = node.firstChild; child; child = child.nextSibling) forget(child);
    }

    function setProperty(element, name, value, batchAck) {
      if (name === 'value') {
        // The user typed after the change this batch answers: a newer value is on its way.
        if (element.__vseq !== undefined && element.__vseq > batchAck) return;
        if (element.value !== value) element.value = value;
        return;
      }
      if (element[name] !== value) element[name] = value;
    }

    function build(tree, inSvg, batchAck) {
      if (tree.length === 2) {
        const textNode = doc.createTextNode(tree[1]);
        textNode.__vid = tree[0];
        nodes.set(tree[0], textNode);
        return textNode;
      }
      const [id, tag, attributes, properties, listeners, children] = tree;
      const svg = inSvg || tag === 'svg';
      const element = svg ? doc.createElementNS(SVG_NS, tag) : doc.createElement(tag);
      element.__vid = id;
      nodes.set(id, element);
      for (const [name, value] of attributes) element.setAttribute(name, value);
      if (listeners.length) {
        element.__vl = {};
        for (const [type, flags] of listeners) element.__vl[type] = flags;
        if (element.__vl.measure !== undefined) watchSize(element, true);
        if (element.__vl.painted !== undefined) toTellPainted.add(element);
      }
      for (const child of children) element.appendChild(build(child, svg && tag !== 'foreignObject', batchAck));
      // After the children: a select's value needs its options.
      for (const [name, value] of properties) setProperty(element, name, value, batchAck);
      return element;
    }

    function isSvgParent(parent) {
      return parent.namespaceURI === SVG_NS && parent.localName !== 'foreignObject';
    }

    function apply(op, batchAck) {
      switch (op[0]) {
        case 'c': {
          const parent = nodes.get(op[1]);
          const before = op[2] ? nodes.get(op[2]) || null : null;
          if (!parent) return;
          for (const tree of op[3]) parent.insertBefore(build(tree, isSvgParent(parent), batchAck), before);
          return;
        }
        case 'm': {
          const parent = nodes.get(op[1]);
          const node = nodes.get(op[2]);
          const before = op[3] ? nodes.get(op[3]) || null : null;
          if (parent && node) parent.insertBefore(node, before);
          return;
        }
        case 'd': {
          const node = nodes.get(op[1]);
          if (!node) return;
          forget(node);
          node.remove();
          return;
        }
        case 'a': {
          const node = nodes.get(op[1]);
          if (node) node.setAttribute(op[2], op[3]);
          return;
        }
        case 'r': {
          const node = nodes.get(op[1]);
          if (node) node.removeAttribute(op[2]);
          return;
        }
        case 'p': {
          const node = nodes.get(op[1]);
          if (node) setProperty(node, op[2], op[3], batchAck);
          return;
        }
        case 't': {
          const node = nodes.get(op[1]);
          if (node) node.data = op[2];
          return;
        }
        case 'l': {
          const node = nodes.get(op[1]);
          if (!node) return;
          const listeners = node.__vl || (node.__vl = {});
          if (op[2] === 'measure' && listeners.measure === undefined) watchSize(node, true);
          if (op[2] === 'painted' && listeners.painted === undefined) toTellPainted.add(node);
          listeners[op[2]] = op[3];
          return;
        }
        case 'L': {
          const node = nodes.get(op[1]);
          if (!node || !node.__vl) return;
          if (op[2] === 'measure' && node.__vl.measure !== undefined) watchSize(node, false);
          delete node.__vl[op[2]];
          return;
        }
      }
    }

    function receive(batch) {
      if (batch.reset) {
        for (const node of Array.from(host.childNodes)) node.remove();
        nodes.clear();
        nodes.set(0, host);
      }
      const batchAck = batch.ack || 0;
      for (const op of batch.ops) apply(op, batchAck);
      if (batchAck > acknowledged) acknowledged = batchAck;
      const measuring = Array.from(toMeasure);
      toMeasure.clear();
      for (const element of measuring) measured(element);
      const painting = Array.from(toTellPainted);
      toTellPainted.clear();
      if (painting.length) {
        // The first frame's callbacks run before it is painted, the second's after.
        global.requestAnimationFrame(() => global.requestAnimationFrame(() => {
          for (const element of painting) painted(element);
        }));
      }
      for (const [key, message] of Array.from(pending)) {
        if (acknowledged < (inFlight.get(key) || 0)) continue;
        pending.delete(key);
        send(message);
      }
    }

    function send(message) {
      message.seq = ++sequence;
      const key = pacingKey(message);
      if (key) inFlight.set(key, message.seq);
      if (message.target && (message.type === 'input' || message.type === 'change')) message.target.__vseq = message.seq;
      delete message.target;
      post(JSON.stringify(message));
    }

    function onEvent(event) {
      const ids = [];
      let node = event.target;
      if (node && node.nodeType === 3) node = node.parentNode;
      // A key pressed while nothing in the page has the focus goes to the element marked
      // data-window-keys, so that the window's shortcuts work without a field to type in.
      if (event.type === 'keydown' && node && (node === host || !host.contains(node))) {
        node = host.querySelector('[data-window-keys]') || node;
      }
      const target = node;
      for (; node && node !== host.parentNode; node = node.parentNode) {
        const flags = node.__vl && node.__vl[event.type];
        if (flags === undefined) continue;
        if (flags & CALLS_HANDLER) ids.push(node.__vid);
        if (flags & PREVENTS_DEFAULT) event.preventDefault();
        if (flags & STOPS_PROPAGATION) break;
      }
      if (!ids.length) return;
      const message = {
        k: 'ev',
        type: event.type,
        ids: ids,
        x: event.clientX || 0,
        sx: event.screenX || 0,
        b: event.button || 0,
        key: event.key || '',
        m: (event.ctrlKey || event.metaKey ? 1 : 0) | (event.shiftKey ? 2 : 0) | (event.altKey ? 4 : 0) |
          (isTextField(target) ? 8 : 0),
        v: target && 'value' in target ? String(target.value) : '',
        c: !!(target && target.checked),
        target: target,
      };
      if (target && target.__vid !== undefined) message.tid = target.__vid;
      if (event.type === 'scroll') Object.assign(message, geometry(target));
      postPaced(message);
    }

    function isTextField(element) {
      if (!element || element.nodeType !== 1) return false;
      if (element.isContentEditable || element.tagName === 'TEXTAREA') return true;
      if (element.tagName !== 'INPUT') return false;
      return !['button', 'checkbox', 'radio', 'range', 'color', 'file', 'submit', 'reset', 'image'].includes(
        (element.type || '').toLowerCase());
    }

    function postPaced(message) {
      const key = pacingKey(message);
      if (key) {
        if ((inFlight.get(key) || 0) > acknowledged) {
          pending.set(key, message);
          return;
        }
      } else {
        // Anything else keeps its place after the waiting paced events.
        for (const [waitingKey, waiting] of Array.from(pending)) {
          pending.delete(waitingKey);
          send(waiting);
        }
      }
      send(message);
    }

    function geometry(element) {
      return {
        st: element.scrollTop || 0,
        ch: element.clientHeight || 0,
      };
    }

    function measured(element) {
      if (element.__vid === undefined || !nodes.has(element.__vid) || !element.__vl) return;
      const flags = element.__vl.measure;
      if (flags === undefined || !(flags & CALLS_HANDLER)) return;
      const next = element.nextElementSibling;
      const message = Object.assign({
        k: 'ev',
        type: 'measure',
        ids: [element.__vid],
        tid: element.__vid,
        h: element.offsetHeight || 0,
        w: element.offsetWidth || 0,
        ns: next ? next.getBoundingClientRect().top - element.getBoundingClientRect().top : 0,
      }, geometry(element));
      // The observer and the first frame may both report the same size: it is told once.
      const size = [message.h, message.w, message.ns, message.st, message.ch].join();
      if (element.__vmeasured === size) return;
      element.__vmeasured = size;
      postPaced(message);
    }

    function painted(element) {
      if (element.__vid === undefined || !nodes.has(element.__vid) || !element.__vl) return;
      const flags = element.__vl.painted;
      if (flags === undefined || !(flags & CALLS_HANDLER)) return;
      postPaced({ k: 'ev', type: 'painted', ids: [element.__vid], tid: element.__vid });
    }

    for (const type of EVENT_TYPES) doc.addEventListener(type, onEvent, true);
    post(JSON.stringify({ k: 'ready' }));
    return { receive: receive };
  }

  global.VelloraRuntime = { create: create };
})(typeof window !== 'undefined' ? window : globalThis);

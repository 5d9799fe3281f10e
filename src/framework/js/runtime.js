// The page side of the UI runtime: applies the DOM operations the program sends and hands DOM
// events back to it. It knows nothing of the application and nothing of the web view that hosts
// it: the host supplies the element to render into and a function that posts a text message.
//
//   const runtime = VelloraRuntime.create(hostElement, postMessageText);
//   runtime.receive(batch);   // a batch object: {ack, reset, ops}
(function (global) {
  'use strict';

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const EVENT_TYPES = ['click', 'input', 'change', 'keydown', 'mousedown', 'mousemove', 'mouseup', 'contextmenu'];
  const CALLS_HANDLER = 1;
  const STOPS_PROPAGATION = 2;
  const PREVENTS_DEFAULT = 4;

  function create(host, post) {
    const doc = host.ownerDocument;
    const nodes = new Map([[0, host]]);
    let sequence = 0;
    let acknowledged = 0;
    // A mouse move waits while an earlier one is unanswered, and only the latest is kept.
    let moveInFlight = 0;
    let pendingMove = null;

    function forget(node) {
      if (node.__vid !== undefined) nodes.delete(node.__vid);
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
          if (node) (node.__vl || (node.__vl = {}))[op[2]] = op[3];
          return;
        }
        case 'L': {
          const node = nodes.get(op[1]);
          if (node && node.__vl) delete node.__vl[op[2]];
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
      if (pendingMove && acknowledged >= moveInFlight) {
        const message = pendingMove;
        pendingMove = null;
        send(message);
      }
    }

    function send(message) {
      message.seq = ++sequence;
      if (message.type === 'mousemove') moveInFlight = message.seq;
      if (message.target && (message.type === 'input' || message.type === 'change')) message.target.__vseq = message.seq;
      delete message.target;
      post(JSON.stringify(message));
    }

    function onEvent(event) {
      const ids = [];
      let node = event.target;
      if (node && node.nodeType === 3) node = node.parentNode;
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
        v: target && 'value' in target ? String(target.value) : '',
        c: !!(target && target.checked),
        target: target,
      };
      if (target && target.__vid !== undefined) message.tid = target.__vid;
      if (event.type === 'mousemove' && moveInFlight > acknowledged) {
        pendingMove = message;
        return;
      }
      // Anything else keeps its place after a waiting move.
      if (pendingMove) {
        const move = pendingMove;
        pendingMove = null;
        send(move);
      }
      send(message);
    }

    for (const type of EVENT_TYPES) doc.addEventListener(type, onEvent, true);
    post(JSON.stringify({ k: 'ready' }));
    return { receive: receive };
  }

  global.VelloraRuntime = { create: create };
})(typeof window !== 'undefined' ? window : globalThis);

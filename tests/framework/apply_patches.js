// Applies recorded patch batches with the page runtime inside a real DOM (jsdom) and compares the
// resulting DOM with the expected tree of each case.
//   node apply_patches.js <cases.json> <runtime.js>
// Prints one line of JSON: {"<case name>": "ok" | "<what differed>"}.
'use strict';
const fs = require('fs');
const path = require('path');
const { JSDOM } = require(path.join(process.env.VELLORA_NODE_MODULES, 'jsdom'));

const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const runtimeSource = fs.readFileSync(process.argv[3], 'utf8');

function describe(node) {
  if (node.nodeType === 3) return { text: node.data };
  const attrs = {};
  for (const name of Array.from(node.attributes).map((a) => a.name).sort()) attrs[name] = node.getAttribute(name);
  const result = { tag: node.localName, attrs: attrs, children: Array.from(node.childNodes).map(describe) };
  if (node.namespaceURI === 'http://www.w3.org/2000/svg') result.svg = true;
  if (['input', 'select', 'textarea'].includes(node.localName)) result.value = node.value;
  return result;
}

function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort()) out[key] = sorted(value[key]);
    return out;
  }
  return value;
}

const results = {};
for (const testCase of cases) {
  const dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { runScripts: 'outside-only' });
  dom.window.eval(runtimeSource);
  const posted = [];
  const runtime = dom.window.VelloraRuntime.create(dom.window.document.body, (m) => posted.push(m));
  for (const batch of testCase.batches) runtime.receive(JSON.parse(batch));
  const actual = JSON.stringify(sorted(Array.from(dom.window.document.body.childNodes).map(describe)));
  const expected = JSON.stringify(sorted(testCase.expected));
  results[testCase.name] = actual === expected ? 'ok' : `expected ${expected}\n   actual ${actual}`;
}
process.stdout.write(JSON.stringify(results));

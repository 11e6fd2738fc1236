// Writes the bundle's seven pages into a folder. Three player pages share one
// template and differ only in the values below; the demo server's host is a
// deployment setting (LP_DEMO_HOST, default "localhost").
//
//   node web/pages/build-pages.mjs OUT_FOLDER
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const read = (name) => readFileSync(path.join(here, name), 'utf8');

export function demoServer(host = 'localhost') {
  // The host goes into page scripts and attributes, so only host-name characters pass.
  if (!/^([A-Za-z0-9-]+\.)*[A-Za-z0-9-]+$|^\[[0-9A-Fa-f:.]+\]$/.test(host)) {
    throw new Error(`LP_DEMO_HOST is not a host name: ${JSON.stringify(host)}`);
  }
  return `wss://${host}:8443`;
}

const MAKER_SITE = 'https://www.orvane.com/';

// The "MORE:" link list; `simd` lines appear on the control-bar page only.
const LINKS = [
  [['Click here to use WASM-AudioWorklet', 'wasm-audioworklet.html']],
  [['Click here to use WASM-Worker', 'wasm-worker.html'], ['Worker 2x2', 'wasm-worker-2x2.html']],
  [['Click here to use MSE-264', 'mse-264.html'], ['MSE-265', 'mse-265.html']],
  [['Click here to use SIMD-264', 'simd-264.html'], ['SIMD-265', 'simd-265.html'], 'simd'],
  [['Click here to use WebCodecs-264', 'wcs-264.html'], ['WebCodecs-265', 'wcs-265.html']],
  [['Click here to use Control bar', 'control-live.html']],
  [['Click here to use Chat', 'chat.html']],
  [['Click here to check support H5', 'h5test.html'], ['WebCodecs', 'support.html']],
  [['About LumoPlayer.js', MAKER_SITE, '_blank']],
];

// The bundle's other pages, as the main page links them.
const BUNDLE_PAGES = [['Audio worklet', 'wasm-audioworklet.html'], ['Chat', 'chat.html'],
  ['Control bar', 'control-live.html'], ['Wall', 'wall.html'], ['WebCodecs support', 'support.html'],
  ['H5 test', 'h5test.html']];

function linkLine(links) {
  const anchors = links.filter(Array.isArray).map(([text, href, target]) =>
    `<a href="${href}"${target ? ` target="${target}"` : ''}>${text}</a>`);
  return `<img src="./images/bookopen.gif" alt="">&nbsp;${anchors.join('&nbsp;&nbsp;')}`;
}

export function moreSection({ simd = false, indent = '    ' } = {}) {
  const lines = LINKS.filter((line) => simd || !line.includes('simd')).map(linkLine);
  return `${indent}<div class="more">\n${indent}  <h4>MORE:</h4>\n` +
    lines.map((line) => `${indent}  <div>${line}</div>\n`).join('') + `${indent}</div>\n`;
}

const SCROLLING_BODY = '      min-height: 100vh;\n      overflow-y: auto;\n';
const SMALL_VIEWPORT = 'width=device-width, initial-scale=0.5';
const CHAT_STYLES = `    .chat-box { width: 100%; height: 150px; border: 1px solid #999; overflow-y: auto; }
    .chat-input { width: 100%; height: 70px; border: 1px solid #ccc; overflow-y: auto; }
    .chat-input textarea { width: 100%; height: 40px; box-sizing: border-box; }
`;
const ANDROID_ENGINE = '        if (/android/i.test(navigator.userAgent)) LumoPlayer.activeAudioEngine(true);\n';

// What each player page puts into the template.
function playerPages(server) {
  const base = {
    viewport: 'width=device-width, initial-scale=1.0', title: 'LumoPlayer.js Demo', bodyHeight: SCROLLING_BODY,
    styles: '', address: '', engineBeforeLoad: '', engineInLoad: ANDROID_ENGINE, bufferTime: '500',
    panelEnd: '', pageEnd: '',
  };
  return {
    'index.html': {
      ...base, heading: 'LumoPlayer WASM Decoder Demo',
      // The bundle's other pages follow the maker's link on its line, so the window reaches them.
      more: `    <div class="more">\n      <h4>MORE:</h4>\n      ${linkLine([['About Orvane', MAKER_SITE, '_blank'],
        ...BUNDLE_PAGES])}\n    </div>\n`,
    },
    'wasm-audioworklet.html': {
      ...base, viewport: SMALL_VIEWPORT, heading: 'LumoPlayer WASM-AudioWorklet Decoder Demo',
      address: `${server}/live/tcl_264.flv`, engineInLoad: '',
      engineBeforeLoad: '      LumoPlayer.workletAudioEngine(true);\n', more: moreSection(),
    },
    'chat.html': {
      ...base, title: 'LumoChat', viewport: SMALL_VIEWPORT, bodyHeight: '      height: 100vh;\n',
      heading: 'LumoPlayer Decoder &amp; Chat Demo', address: `${server}/live/bbb.flv`, bufferTime: '1000',
      styles: CHAT_STYLES, panelEnd: read('chat-area.html'), more: '',
      pageEnd: read('chat.js').replaceAll('{{demoServer}}', server),
    },
  };
}

export function fill(template, values, name) {
  return template.replace(/{{(\w+)}}/g, (_, key) => {
    if (!(key in values)) throw new Error(`${name}: no value for {{${key}}}`);
    return values[key];
  });
}

export function buildPages(host) {
  const server = demoServer(host);
  const template = read('player-page.html');
  const pages = {};
  for (const [name, values] of Object.entries(playerPages(server))) {
    pages[name] = fill(template, { ...values, page: name }, name);
  }
  pages['control-live.html'] = fill(read('control-live.html'),
    { demoServer: server, more: moreSection({ simd: true, indent: '      ' }) }, 'control-live.html');
  pages['support.html'] = read('support.html');
  pages['h5test.html'] = read('h5test.html');
  pages['wall.html'] = read('wall.html');
  return pages;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  const out = process.argv[2];
  if (!out) throw new Error('usage: build-pages.mjs OUT_FOLDER');
  for (const [name, html] of Object.entries(buildPages(process.env.LP_DEMO_HOST || 'localhost'))) {
    writeFileSync(path.join(out, name), html);
  }
}

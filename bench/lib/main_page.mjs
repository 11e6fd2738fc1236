// The player's main page as the shell serves it (build/bin/bundle-server):
// opened in a browser, set up and started the way a person does it.
import { startBundleServer as startShellBundle } from '../../tests/e2e/browser.mjs';

// Starts the bundle server on a free port: { origin, close }. LP_BUNDLE_SERVER
// names another build's server, to measure that build in the same run.
export function startBundleServer() {
  return startShellBundle(process.env.LP_BUNDLE_SERVER || undefined);
}

export const DECODE = { WASM: 1, MSE: 2, WCS: 3 };

// Opens the main page with a decoder (`DECODE`), ready for `play`;
// `initScript` runs in the page before its own scripts. `page.said` holds
// the page's console lines from its start.
export async function openMainPage(browser, origin, { decode = DECODE.WASM, pictures = 'auto', viewport = { width: 1000, height: 900 }, initScript } = {}) {
  const page = await browser.newPage({ viewport });
  page.said = [];
  page.on('console', (message) => page.said.push(message.text()));
  if (initScript) await page.addInitScript(initScript);
  await page.goto(`${origin}/index.html?decode=${decode}&pictures=${pictures}`);
  await page.waitForFunction(() => typeof player === 'object' && player);
  return page;
}

// Plays `address` with the buffer time `bufferMs` through the page's own controls.
export async function play(page, address, bufferMs = 500) {
  await page.selectOption('#buffertime', String(bufferMs));
  await page.fill('#url', address);
  await page.click('button:has-text("Play")');
}

// Drives a page in Debian's headless Chromium through a list of steps, for
// the Python suites that judge what came of them:
//
//   node drive_page.js PAGE PLAN.json
//
// PLAN is a list of steps: {"fill": ID, "value": TEXT}, {"files": ID,
// "paths": [...]}, {"click": ID}, {"wait": ID} (until the element is shown
// or an error box has text), {"save": ID, "to": PATH} (the file that the
// link downloads), {"text": ID}. The texts read, and every request the page
// made, are printed as one JSON document. Any request that is not a file:,
// blob: or data: address is aborted, so nothing ever leaves the machine.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { chromium } = require('playwright-core');

const [pagePath, planPath] = process.argv.slice(2);
if (!pagePath || !planPath) {
  console.error('usage: node drive_page.js PAGE PLAN.json');
  process.exit(2);
}
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

(async () => {
  const plan = JSON.parse(fs.readFileSync(planPath, 'utf8'));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelkora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZELKORA_CHROMIUM || '/usr/bin/chromium',
    headless: true, args: FLAGS, acceptDownloads: true, serviceWorkers: 'block',
  });
  const report = { texts: [], requests: [], blocked: [], errors: [], console: [] };
  try {
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (/^(file|blob|data):/.test(url)) return route.continue();
      report.blocked.push(url);
      return route.abort('blockedbyclient');
    });
    const page = await context.newPage();
    page.on('request', (r) => report.requests.push(r.url()));
    page.on('pageerror', (e) => report.errors.push(String(e)));
    page.on('console', (m) => report.console.push(m.type() + ': ' + m.text()));
    await page.goto(pathToFileURL(path.resolve(pagePath)).href, { waitUntil: 'load' });
    for (const step of plan) {
      if ('fill' in step) await page.fill('#' + step.fill, step.value);
      else if ('files' in step) await page.setInputFiles('#' + step.files, step.paths);
      else if ('click' in step) await page.click('#' + step.click);
      else if ('wait' in step) {
        await page.waitForFunction((id) => {
          const e = document.getElementById(id);
          const failed = [...document.querySelectorAll('.error')].some((x) => x.textContent.trim());
          return failed || (e && !e.closest('[hidden]'));
        }, step.wait, { timeout: 60000 });
      } else if ('save' in step) {
        const [download] = await Promise.all([page.waitForEvent('download'), page.click('#' + step.save)]);
        await download.saveAs(step.to);
      } else if ('text' in step) {
        report.texts.push(await page.$eval('#' + step.text, (e) => e.textContent));
      } else throw new Error('unknown step ' + JSON.stringify(step));
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  process.stdout.write(JSON.stringify(report) + '\n');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Opens a download page in Debian's headless Chromium, with JavaScript off
// as some players have it, at each width asked for, and prints what a
// player's browser made of it as one JSON document; the Python suite judges.
//
//   node probe_page.js PAGE SHOTS_DIR WIDTH...
//
// Every request is recorded, and any that is not a file:// address is
// aborted, so nothing ever leaves the machine. A full-page screenshot per
// width lands in SHOTS_DIR as page-WIDTH.png.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { pathToFileURL } = require('url');
const { chromium } = require('playwright-core');

const [pagePath, shotsDir, ...widthArgs] = process.argv.slice(2);
if (!pagePath || !shotsDir || widthArgs.length === 0) {
  console.error('usage: node probe_page.js PAGE SHOTS_DIR WIDTH...');
  process.exit(2);
}

// Without the background-networking flags Chromium reaches out on its own
// (component updates, safe browsing lists), which a closed network refuses.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Runs inside the page: the facts the suite checks, read from the document
// as rendered.
function inspect() {
  const text = (id) => { const e = document.getElementById(id); return e ? e.innerText.trim() : null; };
  const img = document.querySelector('img');
  const link = document.getElementById('download');
  const box = link ? link.getBoundingClientRect() : null;

  // WCAG AA: 4.5:1 for body text, 3:1 for large text (24px, or 18.66px bold).
  const parse = (c) => {
    const m = c.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a), a: 1,
  });
  const luminance = (c) => {
    const ch = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  const ratio = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  // The colour behind an element: the backgrounds of it and its ancestors,
  // composed from the page's white canvas up. A background picture behind
  // text is reported, since its contrast cannot be measured this way.
  const backdrop = (el) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.push(e);
    let colour = { r: 255, g: 255, b: 255, a: 1 };
    let picture = false;
    for (const e of chain.reverse()) {
      const s = getComputedStyle(e);
      const bg = parse(s.backgroundColor);
      if (bg && bg.a > 0) colour = over(bg, colour);
      if (s.backgroundImage !== 'none') picture = true;
    }
    return { colour, picture };
  };
  const contrast = [];
  const check = (el, style, label, sample, pseudo) => {
    if (style.visibility === 'hidden' || style.display === 'none') return;
    const fg = parse(style.color);
    let { colour, picture } = backdrop(el);
    if (pseudo) {
      const own = parse(style.backgroundColor);
      if (own && own.a > 0) colour = over(own, colour);
      if (style.backgroundImage !== 'none') picture = true;
    }
    const size = parseFloat(style.fontSize);
    const bold = Number(style.fontWeight) >= 700;
    const need = size >= 24 || (size >= 18.66 && bold) ? 3 : 4.5;
    const got = ratio(over(fg, colour), colour);
    if (picture || got < need) {
      contrast.push({ element: label, text: sample.slice(0, 40), ratio: Math.round(got * 100) / 100, need, picture });
    }
  };
  for (const el of document.body.querySelectorAll('*')) {
    const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
    const label = el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className ? '.' + el.className : '');
    if (own) check(el, getComputedStyle(el), label, own);
    const before = getComputedStyle(el, '::before');
    if (before.content && before.content !== 'none' && before.content !== 'normal' && before.content !== '""') {
      check(el, before, label + '::before', before.content, true);
    }
  }

  return {
    lang: document.documentElement.getAttribute('lang'),
    title: document.title,
    scripts: document.scripts.length,
    href: link ? link.getAttribute('href') : null,
    linkText: link ? link.innerText.trim() : null,
    linkBox: box ? { top: box.top, bottom: box.bottom, left: box.left, right: box.right } : null,
    image: img ? { src: img.getAttribute('src'), alt: img.getAttribute('alt'), complete: img.complete,
      naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
      width: img.getBoundingClientRect().width } : null,
    size: text('exe-size'), sha256: text('exe-sha256'), signer: text('exe-signer'),
    version: text('exe-version'),
    bodyText: document.body.innerText,
    scrollWidth: document.documentElement.scrollWidth,
    viewportWidth: window.innerWidth,
    contrast,
  };
}

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelkora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ZELKORA_CHROMIUM || '/usr/bin/chromium',
    headless: true, args: FLAGS, javaScriptEnabled: false, serviceWorkers: 'block',
  });
  const report = { widths: {} };
  try {
    await context.route('**/*', (route) => {
      if (route.request().url().startsWith('file:')) return route.continue();
      return route.abort('blockedbyclient');
    });
    for (const width of widthArgs.map(Number)) {
      const page = await context.newPage();
      await page.setViewportSize({ width, height: width < 600 ? 740 : 800 });
      const seen = { console: [], errors: [], requests: [], failed: [] };
      page.on('console', (m) => seen.console.push({ type: m.type(), text: m.text() }));
      page.on('pageerror', (e) => seen.errors.push(String(e)));
      page.on('request', (r) => seen.requests.push(r.url()));
      page.on('requestfailed', (r) => seen.failed.push({ url: r.url(), error: r.failure() && r.failure().errorText }));
      await page.goto(pathToFileURL(path.resolve(pagePath)).href, { waitUntil: 'load' });
      const facts = await page.evaluate(inspect);
      const shot = path.join(shotsDir, `page-${width}.png`);
      await page.screenshot({ path: shot, fullPage: true });
      report.widths[width] = { ...facts, ...seen, screenshot: shot };
      await page.close();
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

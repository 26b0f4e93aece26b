// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const EXECUTABLE = process.env.PRT_CHROMIUM || '/usr/bin/chromium';

export async function launch() {
    const profile = mkdtempSync(path.join(tmpdir(), 'prt-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: EXECUTABLE,
        headless: true,
        viewport: { width: 1100, height: 679 },
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return {
        context,
        async close() { await context.close(); rmSync(profile, { recursive: true, force: true }); },
    };
}

// Opens a page and collects what would show a broken page: script errors, console errors and
// requests that failed or were answered with an error.
export async function openPage(context, url, { beforeLoad } = {}) {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
    page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
    if (beforeLoad) await beforeLoad(page);
    await page.goto(url);
    return { page, problems };
}

// Serves the page files from the work tree the way the plug-in does (the last path segment picks
// the file), with the bridge's front-end module replaced by a recording stand-in. For the tests of
// page logic that need events and replies the plug-in cannot be made to produce.
import http from 'node:http';
import { readFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import path from 'node:path';

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../..');
const MIME = { html: 'text/html', js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml', png: 'image/png', jpg: 'image/jpeg', woff2: 'font/woff2', woff: '' };

function indexFiles(dir, map) {
    for (const name of readdirSync(dir)) {
        const full = path.join(dir, name);
        if (statSync(full).isDirectory()) indexFiles(full, map);
        else map.set(name, full);
    }
    return map;
}

export function startStaticServer({ fontDir } = {}) {
    const files = indexFiles(path.join(root, 'web'), new Map());
    files.set('tween.esm.js', path.join(root, 'node_modules/@tweenjs/tween.js/dist/tween.esm.js'));
    files.set('index.js', path.join(root, 'tests/web/support/fake-juce.js'));
    if (fontDir && existsSync(fontDir)) for (const name of readdirSync(fontDir)) files.set(name, path.join(fontDir, name));
    const server = http.createServer((req, res) => {
        const url = new URL(req.url, 'http://127.0.0.1');
        let name = url.pathname.split('/').pop() || 'BRM.html';
        const file = files.get(name);
        if (!file) { res.writeHead(404); res.end(); return; }
        res.writeHead(200, { 'Content-Type': MIME[name.split('.').pop()] ?? '' });
        res.end(readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((r) => server.close(r)),
    })));
}

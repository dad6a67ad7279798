// The Storage view: drives, the cleanup list and its run, the common places,
// the folder map (breadcrumbs, treemap, table), recycling and installed apps.
import assert from 'node:assert/strict';
import path from 'node:path';
import { OUT, test } from './harness.mjs';
import { GiB, MiB } from './fixtures.mjs';

const node = (name, path, size, fields = {}) =>
  ({ can_recycle: path !== '', children: [], denied: 0, files: 1, is_dir: true, name, path, size, ...fields });
const scanAnswer = (root, truncated = false) => ({ millis: 5, root, truncated });
const cleanItem = (id, label, group, fields = {}) => ({
  app: '', default_on: false, denied: false, detail: `About ${label}`, files: 1, group, id, label, min_age_hours: 0, paths: [],
  size: GiB, ...fields,
});
const storageAnswer = (fields = {}) => ({
  disks: [{ available: 10 * GiB, is_system: true, kind: 'SSD', label: '', mount: 'C:\\', total: 100 * GiB }],
  home: 'C:\\Users\\me', locations: [], ...fields,
});

async function openStorage(t, answers = {}, options = {}) {
  const page = await t.open({ hash: '#storage', answers: { storage: storageAnswer(), ...answers }, ...options });
  await page.waitForFunction(() => current === 'storage' && views.storage.scan !== null && $('#st-map .map-head, #st-map .error'));
  return page;
}

function tiles(page) {
  return page.$$eval('#st-treemap .tile', ts => ts.map(el => ({
    x: parseFloat(el.style.left), y: parseFloat(el.style.top), w: parseFloat(el.style.width), h: parseFloat(el.style.height),
    text: el.textContent, title: el.title, map: el.getAttribute('data-map'), file: el.classList.contains('file'),
    color: el.style.backgroundColor,
  })));
}

test('first entry: drive cards, locations with their buttons, and the home folder mapped', async t => {
  const page = await openStorage(t, {
    storage: storageAnswer({
      disks: [
        { available: 5 * GiB, is_system: true, kind: 'NVMe', label: '', mount: 'C:\\', total: 100 * GiB },
        { available: 50 * GiB, is_system: false, kind: 'Unknown', label: '', mount: 'D:\\', total: 100 * GiB },
      ],
      locations: [
        { category: 'system', label: 'WSL disk', path: 'C:\\wsl\\ext4.VHDX', size: 20 * GiB, tip: '' },
        { category: 'cache', label: 'Temp', path: 'C:\\Users\\me\\Temp', size: GiB, tip: 'Safe.' },
        { category: 'system', label: 'Windows', path: 'C:\\Windows', size: GiB, tip: 'x' },
        { category: 'odd', label: 'Odd', path: 'C:\\Odd', size: 0, tip: 'y' },
      ],
    }),
    scan_folder: scanAnswer(node('me', 'C:\\Users\\me', GiB, { children: [node('a', 'C:\\Users\\me\\a', GiB)] })),
  });
  assert.deepEqual(await page.$$eval('#st-drives .drive', ds => ds.map(d => [d.querySelector('.drive-head').textContent,
    d.querySelector('.bar').className, d.lastChild.textContent])),
  [['C: (Windows)NVMe', 'bar bad', '5.0 GB free of 100 GB'], ['D:', 'bar', '50.0 GB free of 100 GB']]);
  const rows = await page.$$eval('#st-locs tr', trs => trs.map(tr => ({
    sub: tr.querySelector('.sub').textContent, title: tr.querySelector('.sub').title,
    tag: [tr.querySelector('.loc-cat').className, tr.querySelector('.loc-cat').textContent],
    buttons: [...tr.querySelectorAll('button')].map(b => [b.textContent, b.getAttributeNames().find(n => n.startsWith('data-'))]),
  })));
  assert.deepEqual(rows, [
    { sub: 'C:\\wsl\\ext4.VHDX', title: 'C:\\wsl\\ext4.VHDX', tag: ['loc-cat system', 'Windows'], buttons: [['Show', 'data-reveal']] },
    { sub: 'Safe.', title: 'C:\\Users\\me\\Temp', tag: ['loc-cat cache', 'Safe to clear'], buttons: [['Open', 'data-open'], ['Map', 'data-map']] },
    { sub: 'x', title: 'C:\\Windows', tag: ['loc-cat system', 'Windows'], buttons: [['Open', 'data-open']] },
    { sub: 'y', title: 'C:\\Odd', tag: ['loc-cat odd', ''], buttons: [['Open', 'data-open'], ['Map', 'data-map']] },
  ]);
  assert.deepEqual(await t.calls('scan_folder'), [{ path: 'C:\\Users\\me' }]);
  assert.equal(await page.inputValue('#st-path'), 'C:\\Users\\me');
  assert.ok(await page.$eval('#st-path', el => el.getBoundingClientRect().width >= 320));

  // A click on "Show" asks Explorer to select the file.
  await page.click('#st-locs [data-reveal]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_path'));
  assert.deepEqual(await t.calls('open_path'), [{ path: 'C:\\wsl\\ext4.VHDX', select: true }]);
});

test('on Linux the system drive is named as Linux\'s', async t => {
  const page = await openStorage(t, { storage: storageAnswer({ home: '/home/me', disks: [
    { available: 5 * GiB, is_system: true, kind: 'HDD', label: '', mount: '/', total: 100 * GiB },
    { available: 5 * GiB, is_system: false, kind: 'Unknown', label: '', mount: '/home', total: 100 * GiB },
  ] }), scan_folder: scanAnswer(node('me', '/home/me', GiB)) });
  assert.deepEqual(await page.$$eval('#st-drives .drive-head', hs => hs.map(h => h.textContent)), ['/ (Linux)HDD', '/home']);
});

test('without a home folder the first map is of C:\\; a failed storage call maps nothing and stops loading', async t => {
  let page = await openStorage(t, { storage: storageAnswer({ home: null }) });
  assert.deepEqual(await t.calls('scan_folder'), [{ path: 'C:\\' }]);

  page = await t.open({ hash: '#storage', fails: { storage: 'Drives <b>failed</b>' } });
  await page.waitForSelector('#st-drives .error');
  await page.waitForSelector('#st-clean-panel table');
  assert.equal(await page.textContent('#st-drives .error'), 'Drives <b>failed</b>');
  // Nothing keeps loading, and the error is drawn once; Rescan asks again.
  assert.equal(await page.locator('#main .error').count(), 1);
  assert.equal(await page.textContent('#st-locs'), 'See the error above.');
  assert.equal(await page.locator('#main .loading').count(), 0);
  assert.equal(await page.locator('#main [data-refresh]').count(), 1);
  assert.equal(await page.inputValue('#st-path'), '');
  assert.deepEqual(await t.calls('scan_folder'), []);
});

test('breadcrumbs of a deep path map each folder up to it', async t => {
  const page = await openStorage(t, {
    storage: storageAnswer({ home: 'C:\\Users\\me\\Videos' }),
    scan_folder: scanAnswer(node('Videos', 'C:\\Users\\me\\Videos', 3 * GiB, { files: 12345, denied: 2 }), true),
  });
  const crumbs = await page.$$eval('#st-map .crumbs > *', els => els.map(el => [el.tagName, el.textContent, el.getAttribute('data-map')]));
  assert.deepEqual(crumbs, [
    ['BUTTON', 'C:', 'C:\\'], ['SPAN', '›', null],
    ['BUTTON', 'Users', 'C:\\Users'], ['SPAN', '›', null],
    ['BUTTON', 'me', 'C:\\Users\\me'], ['SPAN', '›', null],
    ['B', 'Videos', null],
  ]);
  assert.equal(await page.textContent('#st-map .map-head > span'),
    '3.0 GB in 12,345 files, 2 folders unreadable (stopped early; sizes are partial)');
  await page.evaluate(() => TVK_MOCK.set('scan_folder', { root: { children: [], denied: 0, files: 0, is_dir: true, name: 'Users', path: 'C:\\Users', size: 0 }, truncated: false }));
  await page.click('#st-map .crumbs button >> nth=1');
  await page.waitForFunction(() => views.storage.scan.root.path === 'C:\\Users');
  assert.deepEqual((await t.calls('scan_folder')).at(-1), { path: 'C:\\Users' });
  assert.equal(await page.inputValue('#st-path'), 'C:\\Users');
});

test('treemap tiles: areas in proportion to the root, text only on large tiles, folders map', async t => {
  const root = node('me', 'C:\\me', 100 * GiB, {
    children: [
      node('big', 'C:\\me\\big', 50 * GiB), node('mid', 'C:\\me\\mid', 25 * GiB, { can_recycle: false }),
      node('file.bin', 'C:\\me\\file.bin', 15 * GiB, { is_dir: false }), node('tiny', 'C:\\me\\tiny', 0.1 * GiB),
      node('3 smaller items', '', 5 * GiB, { is_dir: false }), node('empty', 'C:\\me\\empty', 0),
    ],
  });
  const page = await openStorage(t, { scan_folder: scanAnswer(root) });
  const box = await page.$eval('#st-treemap', el => [el.clientWidth, el.clientHeight]);
  const [W, H] = box;
  assert.equal(H, 380);
  const got = await tiles(page);
  assert.equal(got.length, 5, 'a child of size 0 gets no tile');
  const sizes = [50, 25, 15, 0.1, 5];
  got.forEach((tile, i) => {
    assert.ok(Math.abs(tile.w * tile.h - sizes[i] / 100 * W * H) < 1, `area of tile ${i}`);
    assert.ok(tile.x >= 0 && tile.y >= 0 && tile.x + tile.w <= W + 0.01 && tile.y + tile.h <= H + 0.01);
  });
  // No two tiles overlap (the style keeps six digits).
  for (let i = 0; i < got.length; i++) {
    for (let j = i + 1; j < got.length; j++) {
      const [a, b] = [got[i], got[j]];
      const overlap = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x) > 0.01 && Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y) > 0.01;
      assert.ok(!overlap, `tiles ${i} and ${j} overlap`);
    }
  }
  assert.deepEqual(got.map(x => [x.map, x.file, x.title]), [
    ['C:\\me\\big', false, 'big: 50.0 GB'], ['C:\\me\\mid', false, 'mid: 25.0 GB'], [null, true, 'file.bin: 15.0 GB'],
    ['C:\\me\\tiny', false, 'tiny: 102 MB'], [null, true, '3 smaller items: 5.0 GB'],
  ]);
  assert.equal(got[0].text, 'big50.0 GB');
  assert.equal(got[3].text, '', 'a small tile carries no text');
  assert.equal(got[0].color, 'rgb(17, 128, 92)');
  assert.equal(got[1].color, 'rgb(11, 127, 134)');

  // The table: folders first marked, children listed, buttons only with a
  // path, and Recycle only where the program says the move can happen.
  const rows = await page.$$eval('#st-map .map-table tr', trs => trs.map(tr => [tr.querySelector('.name-cell').textContent,
    [...tr.querySelectorAll('button')].map(b => b.textContent).join(' ')]));
  assert.deepEqual(rows, [
    ['📁 big', 'Map Show Recycle'], ['📁 mid', 'Map Show'], ['file.bin', 'Show Recycle'],
    ['📁 tiny', 'Map Show Recycle'], ['3 smaller items', ''],
  ]);

  // Clicking a folder tile maps it; a file tile does nothing.
  await page.click('#st-treemap .tile.file >> nth=0');
  await page.click('#st-treemap .tile >> nth=0');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'scan_folder').length === 2);
  assert.deepEqual((await t.calls('scan_folder')).at(-1), { path: 'C:\\me\\big' });
});

test('treemap: a tile under a pixel is left out, and every tile is drawn exactly in its place inside the map', async t => {
  // A home of 40 GB: a thin strip of 100 MB and a 217-byte file beside the big folders.
  const root = node('sam', '/home/sam', 40 * GiB, {
    children: [node('big', '/home/sam/big', 30 * GiB), node('mid', '/home/sam/mid', 10 * GiB - 100 * MiB - 217),
      node('thin', '/home/sam/thin', 100 * MiB), node('.config', '/home/sam/.config', 217)],
  });
  const page = await openStorage(t, { scan_folder: scanAnswer(root) });
  const drawn = await page.$eval('#st-treemap', map => {
    const box = map.getBoundingClientRect();
    return [...map.querySelectorAll('.tile')].map(el => {
      const r = el.getBoundingClientRect();
      return {
        title: el.title,
        place: [parseFloat(el.style.left), parseFloat(el.style.top), parseFloat(el.style.width), parseFloat(el.style.height)],
        drawn: [r.left - box.left, r.top - box.top, r.width, r.height],
        inside: r.left >= box.left - 0.5 && r.top >= box.top - 0.5 && r.right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5,
      };
    });
  });
  assert.deepEqual(drawn.map(d => d.title), ['big: 30.0 GB', 'mid: 9.9 GB', 'thin: 100 MB']);
  const thin = drawn[2].place;
  assert.ok(Math.min(thin[2], thin[3]) < 8, `the strip is thinner than a tile's padding: ${thin}`);
  for (const d of drawn) {
    assert.ok(d.inside, `${d.title} is drawn outside the map: ${d.drawn}`);
    d.drawn.forEach((v, i) => assert.ok(Math.abs(v - d.place[i]) < 1, `${d.title} is drawn at ${d.drawn}, not at ${d.place}`));
  }
  // The table still lists the file too small for a tile.
  assert.deepEqual(await page.$$eval('#st-map .map-table .name-cell', cs => cs.map(c => c.firstChild.textContent)),
    ['📁 big', '📁 mid', '📁 thin', '📁 .config']);
});

test('treemap: the map is laid out again when its size changes, its tiles and the focus kept', async t => {
  const root = node('me', 'C:\\me', 100 * GiB, {
    children: [node('big', 'C:\\me\\big', 50 * GiB), node('mid', 'C:\\me\\mid', 30 * GiB), node('low', 'C:\\me\\low', 20 * GiB)],
  });
  const page = await openStorage(t, { scan_folder: scanAnswer(root) }, { viewport: { width: 1400, height: 800 } });
  const focused = await page.evaluateHandle(() => $('#st-treemap .tile:nth-child(2)'));
  await focused.focus();
  // Each tile inside the map, the three filling it whole.
  const fit = () => page.$eval('#st-treemap', map => {
    const box = map.getBoundingClientRect();
    const rects = [...map.querySelectorAll('.tile')].map(el => el.getBoundingClientRect());
    return {
      width: Math.round(box.width),
      inside: rects.every(r => r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5),
      filled: Math.round(rects.reduce((sum, r) => sum + r.width * r.height, 0) / (box.width * box.height) * 1000) / 1000,
    };
  });
  const first = await fit();
  assert.deepEqual([first.inside, first.filled], [true, 1]);
  // Narrower, wider, and the larger text's wider padding.
  for (const [width, text] of [[1000, 100], [1400, 100], [1400, 125]]) {
    await page.setViewportSize({ width, height: 800 });
    if (text !== 100) await page.evaluate(v => applyUi({ ...appSettings, text_size: v }), text);
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    const now = await fit();
    assert.deepEqual([now.inside, now.filled], [true, 1], `at ${width} px and ${text} %: ${JSON.stringify(now)}`);
    assert.equal(await page.evaluate(b => document.activeElement === b, focused), true, 'the focused tile stays');
  }
});

test('a place\'s tip shows its command as one, and keeps its figures with their units', async t => {
  const place = tip => ({ category: 'dev', label: 'npm cache', path: 'C:\\npm-cache', size: GiB, tip });
  const tips = ['Run `npm cache clean --force`.', 'Frees up to 2.5 GB. Run `a` then `b`.', 'An unpaired ` stays.'];
  const page = await openStorage(t, { storage: storageAnswer({ locations: tips.map(place) }) });
  await page.waitForSelector('#st-locs .sub');
  const got = await page.$$eval('#st-locs .sub', subs => subs.map(s => [s.textContent, [...s.querySelectorAll('code, .nowrap')].map(c => `${c.tagName} ${c.textContent}`)]));
  assert.deepEqual(got, [
    ['Run npm cache clean --force.', ['CODE npm cache clean --force']],
    ['Frees up to 2.5 GB. Run a then b.', ['SPAN 2.5 GB', 'CODE a', 'CODE b']],
    ['An unpaired ` stays.', []],
  ]);
});

test('a folder with nothing to draw says so instead of a blank map', async t => {
  const cases = [
    [node('empty', 'C:\\empty', 0), 'This folder is empty.'],
    [node('zeros', 'C:\\zeros', 0, { children: [node('a.txt', 'C:\\zeros\\a.txt', 0, { is_dir: false })] }),
      'Nothing in this folder takes up any space.'],
    [node('a.txt', 'C:\\a.txt', 0, { is_dir: false }), ''],
  ];
  for (const [root, text] of cases) {
    const page = await openStorage(t, { scan_folder: scanAnswer(root) });
    assert.deepEqual(await page.$eval('#st-map', m => [m.querySelector('.empty')?.textContent ?? '', !!m.querySelector('.treemap, table')]),
      [text, false], root.name);
    assert.equal(await page.$eval('#st-map .crumbs b', b => b.textContent), root.name, 'the crumbs and the summary stay');
  }
});

test('treemap edges: a single child fills the map, a 70-pixel tile has no text', async t => {
  const page = await openStorage(t, { scan_folder: scanAnswer(node('r', 'C:\\r', GiB, { children: [node('only', 'C:\\r\\only', GiB)] })) });
  const [W, H] = await page.$eval('#st-treemap', el => [el.clientWidth, el.clientHeight]);
  const [one] = await tiles(page);
  assert.deepEqual([one.x, one.y, one.w, one.h], [0, 0, W, H]);

  // The layout itself, on a map 700 by 100: the first tile of a tenth is 70 wide.
  const laid = await page.evaluate(() => {
    const el = document.createElement('div');
    el.className = 'treemap';
    el.style.width = '700px';
    el.style.height = '100px';
    document.body.append(el);
    views.storage.treemap(el, [{ name: 'a', path: 'C:\\a', is_dir: true, size: 10 }, { name: 'b', path: 'C:\\b', is_dir: true, size: 90 }], 100);
    return [...el.children].map(c => [parseFloat(c.style.width), parseFloat(c.style.height), c.textContent]);
  });
  assert.equal(laid.length, 2);
  assert.deepEqual(laid[0], [70, 100, '']);
  assert.equal(laid[1][2], 'b90 B');
});

test('the map form sends the trimmed path and never navigates', async t => {
  const page = await openStorage(t);
  const before = await page.evaluate(() => location.href);
  await page.fill('#st-path', '   D:\\Games  ');
  await page.press('#st-path', 'Enter');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'scan_folder').length === 2);
  await page.click('#st-map-form button[type=submit]');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'scan_folder').length === 3);
  // Its answer is in before the next map starts (which would drop it).
  await page.waitForFunction(() => views.storage.mapping === null && views.storage.scan.root.path === 'D:\\Games');
  assert.deepEqual((await t.calls('scan_folder')).slice(1), [{ path: 'D:\\Games' }, { path: 'D:\\Games' }]);
  assert.equal(await page.evaluate(() => location.href), before);
  assert.equal(await page.evaluate(() => current), 'storage');

  // An empty box maps nothing; a failed map shows its error and keeps the last map.
  await page.fill('#st-path', '   ');
  await page.press('#st-path', 'Enter');
  await page.evaluate(() => TVK_MOCK.fail('scan_folder', 'Pick a full folder path, like C:\\Users\\you.'));
  await page.fill('#st-path', 'relative');
  await page.press('#st-path', 'Enter');
  await page.waitForSelector('#st-map .error');
  assert.equal(await page.textContent('#st-map .error'), 'Pick a full folder path, like C:\\Users\\you.');
  assert.equal((await t.calls('scan_folder')).length, 4);
  assert.ok(await page.evaluate(() => views.storage.scan.root.path === 'D:\\Games'));
});

test('cleanup list: first-list ticks, busy items, Unknown sizes and the total', async t => {
  const page = await openStorage(t, {
    cleanup_scan: {
      busy: ['chrome'],
      items: [
        cleanItem('temp', 'Temporary files', 'everyday', { default_on: true, size: 2 * GiB }),
        cleanItem('chrome', 'Chrome cache', 'browser', { default_on: true }),
        cleanItem('winup', 'Update files', 'admin', { denied: true, size: 0 }),
        cleanItem('bin', 'Recycle Bin', 'bin'),
        cleanItem('odd', 'Odd', 'other'),
      ],
    },
  });
  await page.waitForSelector('#st-clean-panel table');
  const rows = await page.$$eval('#st-clean-panel tr', trs => trs.map(tr => {
    const box = tr.querySelector('input');
    return box ? [tr.querySelector('.name-cell').textContent, box.checked, box.disabled, tr.className, tr.lastChild.textContent]
      : [tr.textContent];
  }));
  assert.deepEqual(rows, [
    ['Leftovers'], ['Temporary filesAbout Temporary files', true, false, '', '2.0 GB'],
    ['Browser caches'], ['Chrome cacheClose Chrome to clear this.', false, true, 'muted', '1.0 GB'],
    ['Recycle Bin'], ['Recycle BinAbout Recycle Bin', false, false, '', '1.0 GB'],
    ['Windows (asks for admin)'], ['Update filesAbout Update files', false, false, '', 'Unknown'],
  ]);
  assert.equal(await page.$eval('#st-clean-panel .muted[title]', s => s.title), 'Windows only lets an administrator look inside');
  assert.equal(await page.textContent('#st-clean-total'), '2.0 GB selected');
  await page.check('[data-clean="winup"]');
  assert.equal(await page.textContent('#st-clean-total'), '2.0 GB+ selected');
  await page.uncheck('[data-clean="winup"]');
  await page.uncheck('[data-clean="temp"]');
  assert.equal(await page.textContent('#st-clean-total'), '');
  assert.ok(await page.$eval('#st-clean', b => b.disabled));

  // Chrome closed: on re-entry it stays unticked; the earlier choice is kept.
  await page.evaluate(() => {
    TVK_MOCK.set('cleanup_scan', { busy: [], items: [{ app: '', default_on: true, denied: false, detail: '', files: 1, group: 'browser', id: 'chrome', label: 'Chrome cache', min_age_hours: 0, paths: [], size: 1 },
      { app: '', default_on: true, denied: false, detail: '', files: 1, group: 'everyday', id: 'temp', label: 'Temp', min_age_hours: 0, paths: [], size: 1 }] });
    location.hash = '#apps';
  });
  await page.waitForFunction(() => current === 'apps');
  await page.evaluate(() => { location.hash = '#storage'; });
  await page.waitForFunction(() => $('#st-clean-panel [data-clean="chrome"]') && !$('#st-clean-panel [data-clean="chrome"]').disabled);
  assert.deepEqual(await page.$$eval('[data-clean]', bs => bs.map(b => [b.dataset.clean, b.checked])), [['temp', false], ['chrome', false]]);
});

test('a cleanup run confirms, toasts the outcome with the busy browsers and reloads the list', async t => {
  const page = await openStorage(t, {
    cleanup_scan: {
      busy: [],
      items: [
        cleanItem('temp', 'Temporary files', 'everyday', { default_on: true, size: 2 * GiB }),
        cleanItem('bin', 'Recycle Bin', 'bin', { default_on: true }),
        cleanItem('winup', 'Update files', 'admin', { default_on: true }),
      ],
    },
    cleanup_run: { admin: 'cancelled', busy: ['Chrome cache', 'Edge cache'], errors: ['Couldn\'t delete x.'], files: 3, freed: 0, skipped: 1234 },
  }, { delay: 150 });
  await page.waitForSelector('#st-clean:not([disabled])');
  await page.click('#st-clean');
  assert.equal(await page.textContent('#modal-title'), 'Free up 4.0 GB?');
  assert.equal(await page.textContent('#modal-body'),
    'This permanently deletes about 4.0 GB from: Temporary files, Recycle Bin, Update files. Files that are in use are skipped.' +
    " Files in the Recycle Bin can't be restored afterwards. Windows will ask for admin permission for the Windows items.");
  assert.equal(await page.textContent('#modal-ok'), 'Clean up');
  // Seen as it happens: the answer comes 150 ms later, which a loaded
  // machine's polling could miss.
  await page.evaluate(() => {
    const button = $('#st-clean');
    new MutationObserver(() => {
      if (button.textContent === 'Cleaning…' && button.disabled) window.sawCleaning = true;
    }).observe(button, { attributes: true, childList: true, characterData: true, subtree: true });
  });
  await page.click('#modal-ok');
  await page.waitForFunction(() => window.sawCleaning === true);
  await page.waitForFunction(() => !$('#toast').hidden);
  assert.equal(await page.textContent('#toast'),
    "Nothing was freed. 1,234 files in use were left; close Chrome and Edge to clear their cache; the Windows items were skipped because the admin prompt was declined; Couldn't delete x.");
  assert.deepEqual(await t.calls('cleanup_run'), [{ ids: ['temp', 'bin', 'winup'] }]);
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'cleanup_scan').length === 2);
  await page.waitForFunction(() => $('#st-clean').textContent === 'Clean up' && !$('#st-clean').disabled);

  // The plain outcomes.
  const text = await page.evaluate(() => [
    views.storage.cleanToast({ freed: 0, skipped: 0, busy: [], admin: 'none', errors: [] }),
    views.storage.cleanToast({ freed: 1536 * 1048576, skipped: 0, busy: ['Firefox cache'], admin: 'ok', errors: [] }),
  ]);
  assert.deepEqual(text, ['Nothing was freed.', 'Freed 1.5 GB. close Firefox to clear its cache.']);
});

test('the question before a cleanup and its notice write the amount the same way', async t => {
  const size = Math.round(6.7 * MiB);
  const page = await openStorage(t, {
    cleanup_scan: { busy: [], items: [cleanItem('temp', 'Temporary files', 'everyday', { default_on: true, size })] },
    cleanup_run: { admin: 'none', busy: [], errors: [], files: 3, freed: size, skipped: 0 },
  });
  await page.waitForSelector('#st-clean:not([disabled])');
  assert.equal(await page.textContent('#st-clean-total'), '6.7 MB selected');
  await page.click('#st-clean');
  assert.equal(await page.textContent('#modal-title'), 'Free up 6.7 MB?');
  await page.click('#modal-ok');
  await page.waitForFunction(() => !$('#toast').hidden);
  assert.equal(await page.textContent('#toast'), 'Freed 6.7 MB.');
  // Every amount as the page writes sizes everywhere else.
  const cases = [[512, '512 B'], [1536, '1.5 KB'], [10.5 * MiB, '10.5 MB'], [100 * MiB, '100 MB'], [1.5 * GiB, '1.5 GB']];
  const got = await page.evaluate(list => list.map(([bytes]) => [views.storage.cleanToast({ freed: bytes }), fmtBytes(bytes)]), cases);
  assert.deepEqual(got, cases.map(([, text]) => [`Freed ${text}.`, text]));
});

test('a cleanup or a recycle measures the drives and places again', async t => {
  const root = node('me', 'C:\\me', 10 * GiB, { children: [node('old.iso', 'C:\\me\\old.iso', 4 * GiB, { is_dir: false })] });
  const page = await openStorage(t, {
    scan_folder: scanAnswer(root),
    cleanup_scan: { busy: [], items: [cleanItem('temp', 'Temporary files', 'everyday', { default_on: true })] },
    cleanup_run: { admin: 'none', busy: [], errors: [], files: 3, freed: GiB, skipped: 0 },
  });
  const asked = cmd => page.evaluate(c => TVK_MOCK.calls.filter(x => x.cmd === c).length, cmd);
  assert.equal(await asked('storage'), 1);
  await page.waitForSelector('#st-clean:not([disabled])');
  await page.click('#st-clean');
  await page.click('#modal-ok');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'storage').length === 2);

  await page.evaluate(answer => TVK_MOCK.set('storage', answer), storageAnswer({ disks: [
    { available: 14 * GiB, is_system: true, kind: 'SSD', label: '', mount: 'C:\\', total: 100 * GiB }] }));
  await page.click('#st-map [data-recycle]');
  await page.click('#modal-ok');
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'storage').length === 3);
  await page.waitForFunction(() => $('#st-drives').textContent.includes('14.0 GB free'));
  assert.equal(await asked('cleanup_scan'), 3, 'the Recycle Bin item is sized again too');
});

test('coming back while a map runs shows that map loading, not the one before', async t => {
  const page = await openStorage(t, { scan_folder: scanAnswer(node('me', 'C:\\Users\\me', GiB)) });
  await page.evaluate(() => TVK_MOCK.set('scan_folder', () => new Promise(resolve => { window.finishMap = resolve; })));
  await page.evaluate(() => { views.storage.doScan('C:\\Games'); });
  await page.evaluate(() => { location.hash = '#startup'; });
  await page.waitForFunction(() => current === 'startup');
  await page.evaluate(() => { location.hash = '#storage'; });
  await page.waitForFunction(() => current === 'storage');
  assert.equal(await page.textContent('#st-map'), 'Mapping C:\\Games…');
  assert.equal(await page.locator('#st-treemap').count(), 0);
  await page.evaluate(answer => window.finishMap(answer), scanAnswer(node('Games', 'C:\\Games', 2 * GiB, { files: 7 })));
  await page.waitForSelector('#st-map .map-head');
  assert.match(await page.textContent('#st-map .map-head'), /2\.0 GB in 7 files/);
});

test('recycle asks, moves the item and maps the folder again; uninstall asks and opens the uninstaller', async t => {
  const root = node('me', 'C:\\me', 10 * GiB, { children: [node('old.iso', 'C:\\me\\old.iso', 4 * GiB, { is_dir: false })] });
  const page = await openStorage(t, {
    scan_folder: scanAnswer(root),
    installed_apps: [
      { canUninstall: true, id: 'HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Small', installed: '2025314', location: '', name: 'Small', publisher: 'S', size: 0, version: '1' },
      { canUninstall: false, id: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{X}', installed: '20240105', location: '', name: 'Big', publisher: 'B', size: 2 * GiB, version: '2.0' },
      { canUninstall: true, id: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mid', installed: '', location: '', name: 'Mid', publisher: '', size: 300 * MiB, version: '' },
    ],
  });
  await page.click('#st-map [data-recycle]');
  assert.equal(await page.textContent('#modal-title'), 'Move “\u2068old.iso\u2069” to the Recycle Bin?');
  assert.equal(await page.textContent('#modal-body'),
    '4.0 GB at \u2068C:\\me\\old.iso\u2069. You can restore it from the Recycle Bin. Empty the bin to free the space.');
  assert.equal(await page.textContent('#modal-ok'), 'Move to Recycle Bin');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === 'Moved “\u2068old.iso\u2069” to the Recycle Bin');
  assert.deepEqual(await t.calls('recycle'), [{ path: 'C:\\me\\old.iso' }]);
  await page.waitForFunction(() => TVK_MOCK.calls.filter(c => c.cmd === 'scan_folder').length === 2);

  await page.evaluate(() => TVK_MOCK.set('recycle', { ok: false }));
  await page.click('#st-map [data-recycle]');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === "Couldn't move it.");

  // Installed apps, largest first.
  await page.click('#st-apps-show');
  await page.waitForSelector('#st-apps table');
  const rows = await page.$$eval('#st-apps tbody tr', trs => trs.map(tr => [...tr.children].map(td => td.textContent)));
  assert.deepEqual(rows, [
    ['BigB', '2.0', '2024-01-05', '2.0 GB', ''],
    ['Mid', '', '', '300 MB', 'Uninstall'],
    ['SmallS', '1', '', '–', 'Uninstall'],
  ]);
  assert.equal(await page.textContent('#st-apps .note'),
    "Sizes are what each installer reports, and some don't report one. Store apps are in Settings → Apps.");
  await page.click('#st-apps [data-uninstall*="Mid"]');
  assert.equal(await page.textContent('#modal-title'), 'Uninstall \u2068Mid\u2069?');
  assert.equal(await page.textContent('#modal-body'), "Trovik will open \u2068Mid\u2069's own uninstaller. Follow its steps to finish.");
  assert.equal(await page.textContent('#modal-ok'), 'Open uninstaller');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === "Opened \u2068Mid\u2069's uninstaller");
  assert.deepEqual(await t.calls('uninstall_app'),
    [{ id: 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Mid', name: 'Mid' }]);
  assert.equal((await t.calls('installed_apps')).length, 1, 'the list is not read again');

  await page.evaluate(() => TVK_MOCK.set('uninstall_app', { error: 'This app has no uninstaller registered. Remove it from Settings > Apps.', ok: false }));
  await page.click('#st-apps [data-uninstall*="Small"]');
  await page.click('#modal-cancel');
  assert.equal((await t.calls('uninstall_app')).length, 1, 'cancel starts nothing');
  await page.click('#st-apps [data-uninstall*="Small"]');
  await page.click('#modal-ok');
  await page.waitForFunction(() => $('#toast').textContent === 'This app has no uninstaller registered. Remove it from Settings > Apps.');

  // Kept across leaving and coming back, without asking again.
  await page.evaluate(() => { location.hash = '#startup'; });
  await page.waitForFunction(() => current === 'startup');
  await page.evaluate(() => { location.hash = '#storage'; });
  await page.waitForSelector('#st-apps table');
  await page.waitForSelector('#st-treemap .tile');
  assert.equal((await t.calls('installed_apps')).length, 1);
  assert.equal((await t.calls('scan_folder')).length, 2);
});

const H = '<img src=x onerror="window.__pwned=1">"\'<svg onload=window.__pwned=2>&amp;';

test('hostile folder, file, app and cleanup names are shown as text', async t => {
  const root = node(H, `C:\\${H}\\${H}`, 10 * GiB, {
    children: [node(H, `C:\\${H}\\x`, 6 * GiB, { children: [node(H, '', GiB)] }), node(H, `C:\\${H}\\f`, GiB, { is_dir: false })],
  });
  const page = await openStorage(t, {
    storage: storageAnswer({
      home: `C:\\${H}`,
      disks: [{ available: 1, is_system: false, kind: H, label: H, mount: H, total: 2 }],
      locations: [{ category: H, label: H, path: H, size: 1, tip: H }],
    }),
    scan_folder: scanAnswer(root),
    cleanup_scan: { busy: [H], items: [cleanItem(H, H, 'everyday', { detail: H })] },
    installed_apps: [{ canUninstall: true, id: H, installed: H, location: H, name: H, publisher: H, size: 1, version: H }],
  }, { fails: { open_path: H } });
  await page.click('#st-apps-show');
  await page.waitForSelector('#st-apps table');
  await page.waitForSelector('#st-clean-panel table');
  assert.equal(await page.$eval('#st-map .map-table .name-cell', td => td.firstChild.textContent), '📁 ' + H);
  assert.equal(await page.$eval('#st-map .crumbs b', b => b.textContent), H);
  assert.equal(await page.$eval('#st-treemap .tile', b => b.getAttribute('data-map')), `C:\\${H}\\x`);
  assert.equal(await page.$eval('#st-treemap .tile b', b => b.textContent), H);
  assert.equal(await page.$eval('#st-locs [data-open]', b => b.getAttribute('data-open')), H);
  assert.equal(await page.$eval('#st-apps [data-uninstall]', b => b.getAttribute('data-uninstall')), H);
  assert.equal(await page.$eval('[data-clean]', b => b.getAttribute('data-clean')), H);
  await page.click('#st-locs [data-open]');
  await page.waitForFunction(text => $('#toast').textContent === text, H);
  await page.click('#st-apps [data-uninstall]');
  assert.equal(await page.textContent('#modal-title'), `Uninstall \u2068${H}\u2069?`);
  await page.click('#modal-cancel');
  const audit = await page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: [...document.querySelectorAll('*')].flatMap(el => [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => el.tagName)),
    images: document.querySelectorAll('#main img, #toast img, #modal img').length,
    svgs: document.querySelectorAll('#main svg').length,
  }));
  assert.deepEqual(audit, { pwned: undefined, handlers: [], images: 0, svgs: 0 });
});

test('screenshots of the Storage view with the mock backend', async t => {
  for (const colorScheme of ['light', 'dark']) {
    const page = await t.open({ hash: '#storage', colorScheme, viewport: { width: 1240, height: 2200 } });
    await page.waitForSelector('#st-treemap .tile');
    await page.waitForSelector('#st-clean-panel table');
    await page.waitForSelector('#st-locs .loc-cat');
    await page.click('#st-apps-show');
    await page.waitForSelector('#st-apps table');
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: path.join(OUT, `storage-${colorScheme}.png`) });
  }
});

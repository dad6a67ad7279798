// The Startup view: startup programs with their switches, services and
// scheduled tasks, drawn from fixtures of the `startup` answer.
import assert from 'node:assert/strict';
import { test } from './harness.mjs';
import { MiB, startupItem } from './fixtures.mjs';

const service = (display, fields = {}) => ({
  company: 'Maker Inc.', description: '', display, exe: 'svc.exe', name: display, path: '"C:\\svc.exe" /service', pid: 0,
  state: 'Running', ...fields,
});
const task = (name, fields = {}) => ({ action: 'C:\\t.exe /run', author: 'Maker', name, path: '\\', state: 'Ready', triggers: 'Daily', ...fields });

async function openStartup(t, answer, options = {}) {
  const page = await t.open({ hash: '#startup', answers: { startup: answer }, ...options });
  await page.waitForSelector('#startup-body section, #startup-body .error');
  return page;
}

// The rows of the n-th table of the view, as the texts of their cells.
function cells(page, n) {
  return page.$$eval(`#startup-body section:nth-child(${n}) tbody tr`, trs => trs.map(tr => [...tr.children].map(td => td.textContent)));
}

test('startup programs: on first, then by memory while running, each with its switch', async t => {
  const items = [
    startupItem('Off big', { enabled: false, runningMem: 900 * MiB }),
    startupItem('On idle'),
    startupItem('On small', { runningMem: 10 * MiB, company: 'Small Co' }),
    startupItem('Off idle', { enabled: false }),
    startupItem('On big', { runningMem: 500 * MiB, root: 'HKLM:', scope: 'machine', sub: 'Run32', valueName: 'BigValue' }),
    startupItem('On idle 2', { runningMem: 0 }),
  ];
  const page = await openStartup(t, { items, services: [], tasks: [] });
  assert.equal(await page.textContent('#startup-body section:first-child h2'), '4 of 6 startup apps are on');
  assert.deepEqual(await cells(page, 1), [
    ['', 'On bigC:\\Apps\\On big.exe', 'All users', 'Running, 500 MB'],
    ['', 'On smallSmall Co', 'Just you', 'Running, 10.0 MB'],
    ['', 'On idleC:\\Apps\\On idle.exe', 'Just you', 'Not running'],
    ['', 'On idle 2C:\\Apps\\On idle 2.exe', 'Just you', 'Not running'],
    ['', 'Off bigC:\\Apps\\Off big.exe', 'Just you', 'Running, 900 MB'],
    ['', 'Off idleC:\\Apps\\Off idle.exe', 'Just you', 'Not running'],
  ]);
  const switches = await page.$$eval('#startup-body section:first-child .switch', ss => ss.map(s => {
    const box = s.querySelector('input');
    return [s.title, box.checked, box.dataset.root, box.dataset.sub, box.dataset.vname, box.dataset.name, box.getAttribute('aria-label')];
  }));
  assert.deepEqual(switches[0], ['Turn off', true, 'HKLM:', 'Run32', 'BigValue', 'On big', 'Start On big at sign-in']);
  assert.deepEqual(switches[5], ['Turn on', false, 'HKCU:', 'Run', 'Off idle', 'Off idle', 'Start Off idle at sign-in']);
  assert.equal(await page.$eval('#startup-body .name-cell .sub', s => s.title), 'C:\\Apps\\On big.exe', 'the command is the tooltip');
  assert.equal(await page.textContent('#startup-body .note'),
    "Some apps re-enable themselves when they update. If one keeps coming back, turn it off in the app's own settings too.");
  assert.deepEqual(await page.$eval('.page-head', h => [h.querySelector('h1').textContent, h.querySelector('[data-refresh]').textContent]),
    ['Startup', 'Refresh']);
});

test('services and scheduled tasks show their state, triggers and action', async t => {
  const page = await openStartup(t, {
    items: [],
    services: [service('Steam Client Service', { description: 'Steam updates' }), service('Updater', { state: 'Stopped', company: '' })],
    tasks: [task('Nightly'), task('Whenever', { triggers: '', author: '', path: '\\Maker\\', action: 'C:\\long.exe ' + 'x'.repeat(300) })],
  });
  assert.deepEqual(await cells(page, 2), [
    ['Steam Client ServiceSteam updates', 'Maker Inc.', 'Running'],
    ['Updatersvc.exe', '', 'Stopped'],
  ]);
  assert.equal(await page.$eval('#startup-body section:nth-child(2) tr:nth-child(2) td:nth-child(3) .muted', s => s.textContent), 'Stopped');
  assert.equal(await page.$eval('#startup-body section:nth-child(2) .sub', s => s.title), '"C:\\svc.exe" /service');
  assert.deepEqual(await cells(page, 3), [
    ['NightlyMaker', 'Daily', 'C:\\t.exe /run'],
    ['Whenever\\Maker\\', 'Manual', 'C:\\long.exe ' + 'x'.repeat(300)],
  ]);
  const action = await page.$eval('#startup-body section:nth-child(3) tr:nth-child(2) .task-action', s => ({
    title: s.title, width: s.getBoundingClientRect().width, height: s.getBoundingClientRect().height,
  }));
  assert.equal(action.title, 'C:\\long.exe ' + 'x'.repeat(300));
  assert.ok(action.width <= 380 && action.height < 30, 'one cut line of at most 380 px');
  assert.deepEqual(await page.$$eval('#startup-body thead', hs => hs.map(h => h.textContent)), ['ServiceCompanyStatus', 'TaskRuns onRuns']);
  assert.deepEqual(await page.$$eval('#startup-body [data-tool]', bs => bs.map(b => [b.dataset.tool, b.textContent])),
    [['services', 'Open Services'], ['task_scheduler', 'Open Task Scheduler']]);
  await page.click('[data-tool="task_scheduler"]');
  await page.waitForFunction(() => TVK_MOCK.calls.some(c => c.cmd === 'open_tool'));
  assert.deepEqual(await t.calls('open_tool'), [{ which: 'task_scheduler' }]);
});

test('nothing found, or a scan that failed, shows the empty texts', async t => {
  for (const answer of [{ items: [], services: [], tasks: [] }, { items: null, services: null, tasks: null }]) {
    const page = await openStartup(t, answer);
    assert.equal(await page.textContent('#startup-body section:first-child h2'), '0 of 0 startup apps are on');
    const empties = await page.$$eval('#startup-body td.empty', tds => tds.map(td => [td.textContent, td.colSpan]));
    assert.deepEqual(empties, [['No startup programs. Sign-in is as lean as it gets.', 4], ['None found.', 3], ['None found.', 3]]);
  }
});

test('a switch of an item for all users sends only the elevated command; one of the user sends the plain one', async t => {
  const items = [startupItem('Mine'), startupItem('Shared', { root: 'HKLM:', scope: 'machine', valueName: 'SharedValue' })];
  const page = await openStartup(t, { items, services: [], tasks: [] });
  await page.evaluate(() => { TVK_MOCK.calls.length = 0; });
  const sent = () => page.evaluate(() => TVK_MOCK.calls.filter(c => c.cmd.startsWith('set_startup')).map(c => [c.cmd, c.args]));

  await page.click('[data-name="Shared"]');
  await page.waitForFunction(() => $('#toast').textContent === '\u2068Shared\u2069 will no longer start when you sign in');
  assert.deepEqual(await sent(), [['set_startup_admin', { root: 'HKLM:', sub: 'Run', name: 'SharedValue', enable: false }]]);
  assert.equal(await page.isChecked('[data-name="Shared"]'), false);
  assert.equal(await page.$eval('[data-name="Shared"]', i => i.closest('.switch').title), 'Turn on');
  const heading = () => page.textContent('#startup-body section:first-child h2');
  await page.waitForFunction(() => $('#startup-body section:first-child h2').textContent === '1 of 2 startup apps are on');

  await page.evaluate(() => { TVK_MOCK.calls.length = 0; TVK_MOCK.set('set_startup', { ok: false, error: 'Access is denied.' }); });
  await page.click('[data-name="Mine"]');
  await page.waitForFunction(() => $('#toast').textContent === 'Access is denied.');
  assert.deepEqual(await sent(), [['set_startup', { root: 'HKCU:', sub: 'Run', name: 'Mine', enable: false }]]);
  assert.equal(await page.isChecked('[data-name="Mine"]'), true, 'the switch goes back');
  assert.equal(await page.$eval('[data-name="Mine"]', i => i.closest('.switch').title), 'Turn off');
  assert.equal(await heading(), '1 of 2 startup apps are on', 'the count follows what happened, not what was asked');
});

test('a failing scan shows its message, and Refresh asks again', async t => {
  const page = await openStartup(t, null, { fails: { startup: 'PowerShell is not available: <missing>' } });
  assert.deepEqual(await page.$eval('#startup-body', b => [b.children.length, b.firstElementChild.tagName, b.firstElementChild.className, b.textContent]),
    [1, 'P', 'error', 'PowerShell is not available: <missing>']);
  await page.evaluate(a => TVK_MOCK.set('startup', a), { items: [startupItem('Back')], services: [], tasks: [] });
  await page.click('[data-refresh]');
  await page.waitForSelector('#startup-body section');
  assert.equal(await page.textContent('#startup-body section:first-child h2'), '1 of 1 startup apps are on');
  assert.equal((await t.calls('startup')).length, 2);
});

test('the view asks on every entry, shows that it is reading, and draws no answer that comes too late', async t => {
  const page = await t.open({
    hash: '#startup',
    setup: mock => mock.set('startup', () => new Promise(resolve => { (window.__answers ||= []).push(resolve); })),
  });
  await page.waitForFunction(() => window.__answers && window.__answers.length === 1);
  assert.equal(await page.textContent('#startup-body .loading'), 'Reading startup programs…');
  assert.equal(await page.locator('#startup-body .loading .spinner').count(), 1);

  // Entered again before the first answer: only the second draws.
  await page.evaluate(() => go());
  await page.waitForFunction(() => window.__answers.length === 2);
  await page.evaluate(() => window.__answers[1]({ items: [{ name: 'Second', enabled: true }], services: [], tasks: [] }));
  await page.waitForSelector('#startup-body section');
  await page.evaluate(() => window.__answers[0]({ items: [{ name: 'First', enabled: true }], services: [], tasks: [] }));
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('#startup-body .name-cell', td => td.firstChild.textContent), 'Second');

  // Left before the answer: the other view stays as it is.
  await page.evaluate(() => { location.hash = '#apps'; });
  await page.waitForFunction(() => current === 'apps');
  await page.evaluate(() => { location.hash = '#startup'; });
  await page.waitForFunction(() => window.__answers.length === 3);
  await page.evaluate(() => { location.hash = '#apps'; });
  await page.waitForFunction(() => current === 'apps');
  await page.evaluate(() => window.__answers[2]({ items: [], services: [], tasks: [] }));
  await page.waitForTimeout(100);
  assert.equal(await page.locator('#startup-body').count(), 0);
  assert.equal(await page.$eval('#main h1', h => h.textContent), 'Apps');
});

const H = '<img src=x onerror="window.__pwned=1">"\'</script><script>window.__pwned=2</script>' +
  '" onmouseover="window.__pwned=3" x="\' autofocus onfocus=\'window.__pwned=4\'<svg onload=window.__pwned=5>&amp;';

test('hostile names, companies, command lines and task actions stay text in the Startup view', async t => {
  const page = await openStartup(t, {
    items: [startupItem(H, { company: H, command: H, root: 'HKCU:', sub: H, valueName: H, scope: H, runningMem: MiB }),
      startupItem('Plain', { company: '', command: H })],
    services: [service(H, { description: H, company: H, path: H, state: H, exe: H })],
    tasks: [task(H, { author: H, triggers: H, action: H, path: H })],
  }, { fails: { set_startup: H, open_tool: H } });
  assert.equal(await page.$eval('#startup-body .name-cell', td => td.firstChild.textContent), H);
  assert.equal(await page.$eval('#startup-body input', i => i.dataset.vname), H);
  assert.deepEqual(await cells(page, 3), [[H + H, H, H]]);
  assert.equal(await page.$eval('#startup-body section:nth-child(2) td:nth-child(3)', td => td.textContent), H);
  await page.click('#startup-body .switch input');
  await page.waitForFunction(text => $('#toast').textContent === text, H);
  await page.click('[data-tool="services"]');
  await page.hover('#startup-body .task-action');
  const audit = await page.evaluate(() => ({
    pwned: window.__pwned,
    handlers: [...document.querySelectorAll('*')].flatMap(el => [...el.attributes].filter(a => /^on/i.test(a.name)).map(a => el.tagName)),
    images: document.querySelectorAll('img').length,
    svgs: [...document.querySelectorAll('svg')].filter(s => !s.closest('.side a, .spark')).length,
  }));
  assert.deepEqual(audit, { pwned: undefined, handlers: [], images: 1, svgs: 0 });
});

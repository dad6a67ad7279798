'use strict';
// The Startup view, and two page-wide pieces: switching one startup item from
// any checkbox that carries it, and opening a Windows tool from any button
// with data-tool.

// The view's own names stay in this block: the page reaches it through views.startup.
{
  // Enabled items first, each half by the memory it uses while running; the
  // sort is stable, so ties keep the program's order.
  function startupOrder(items) {
    return items.map((it, i) => [it.enabled === true ? 0 : 1, -num(it.runningMem), i, it])
      .sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2])
      .map(x => x[3]);
  }

  // A startup switch: the checkbox carries the item for toggle().
  function startupSwitch(it) {
    const on = it.enabled === true;
    const item = html`data-root="${it.root}" data-sub="${it.sub}" data-vname="${it.valueName}" data-name="${it.name}"`;
    const box = html`<input type="checkbox"${on ? raw(' checked') : ''} ${item} aria-label="Start ${it.name} at sign-in">`;
    return html`<span class="switch" title="${on ? 'Turn off' : 'Turn on'}">${box}<span></span></span>`;
  }

  function countText(on, n) {
    return `${on} of ${n} startup apps are on`;
  }

  // A table in a panel; `empty` is the text of its one cell when rows is empty.
  function startupTable(head, rows, empty, columns) {
    const body = rows.length ? rows : html`<tr><td colspan="${columns}" class="empty">${empty}</td></tr>`;
    return html`<div class="panel table"><table class="startup-table">${head}<tbody>${body}</tbody></table></div>`;
  }

  views.startup = {
    enter(main) {
      // A Linux desktop keeps the programs alone, and switching one off here
      // hides it for this user only.
      const lede = onLinux()
        ? 'Programs that start when you sign in. Turning one off here affects only you, and you can turn it back on any time.'
        : 'Programs that start when you sign in, plus third-party services and scheduled tasks. ' +
          'Turning one off here is the same as in Task Manager, and you can turn it back on any time.';
      main.innerHTML = '<div class="page"><div class="page-head"><div><h1>Startup</h1>' +
        html`<p class="lede">${lede}</p></div>` +
        '<div class="actions"><button type="button" class="btn" data-refresh>Refresh</button></div></div>' +
        '<div id="startup-body"><p class="loading"><span class="spinner"></span>Reading startup programs…</p></div></div>';
      this.load($('#startup-body', main));
    },

    // Asks again into the body on screen; the view keeps nothing to redraw from.
    refresh() {
      const body = $('#startup-body');
      if (body && current === 'startup') this.load(body);
    },

    render() {},

    async load(body) {
      let answer;
      try {
        answer = await call('startup');
      } catch (err) {
        if (body.isConnected) body.innerHTML = html`<p class="error">${err}</p>`;
        return;
      }
      // Left, or entered again: this answer belongs to a page no longer shown.
      if (!body.isConnected || current !== 'startup') return;
      const a = answer && typeof answer === 'object' ? answer : {};
      const objects = list => asList(list).filter(x => x && typeof x === 'object');
      // Services and scheduled tasks are Windows' alone.
      const windowsOnly = onLinux() ? '' : html`${this.services(objects(a.services))}${this.tasks(objects(a.tasks))}`;
      body.innerHTML = html`${this.programs(startupOrder(objects(a.items)))}${windowsOnly}`;
      body.onchange = async e => {
        const input = e.target;
        if (!(input instanceof HTMLInputElement) || input.type !== 'checkbox') return;
        await this.toggle(input);
        // The tooltip says what the switch would do next, and the heading
        // counts the items as they now are (the rows keep their order).
        const box = input.closest('.switch');
        if (box) box.title = input.checked ? 'Turn off' : 'Turn on';
        const switches = [...body.querySelectorAll('input[data-root]')];
        const count = $('#startup-count', body);
        if (count) count.textContent = countText(switches.filter(x => x.checked).length, switches.length);
      };
    },

    programs(items) {
      const on = items.filter(it => it.enabled === true).length;
      const rows = items.map(it => {
        const sub = asText(it.company) || asText(it.command);
        const mem = num(it.runningMem);
        return html`<tr>${[
          html`<td class="c-switch">${startupSwitch(it)}</td>`,
          html`<td class="name-cell fill one-line" title="${it.name}">${iso(it.name)}<span class="sub" title="${it.command}">${iso(sub)}</span></td>`,
          html`<td class="muted">${it.scope === 'machine' ? 'All users' : 'Just you'}</td>`,
          html`<td class="r muted c-running">${mem ? `Running, ${fmtBytes(mem)}` : 'Not running'}</td>`,
        ]}</tr>`;
      });
      return html`<section><h2 id="startup-count">${countText(on, items.length)}</h2>${[
        startupTable('', rows, 'No startup programs. Sign-in is as lean as it gets.', 4),
        html`<p class="note">Some apps re-enable themselves when they update. If one keeps coming back, turn it off in the app's own settings too.</p>`,
      ]}</section>`;
    },

    services(list) {
      const rows = list.map(s => html`<tr>${[
        html`<td class="name-cell fill one-line" title="${s.display}">${iso(s.display)}<span class="sub" title="${s.path}">${iso(asText(s.description) || s.exe)}</span></td>`,
        html`<td class="muted one-line" title="${s.company}">${iso(s.company)}</td>`,
        html`<td>${s.state === 'Running' ? 'Running' : html`<span class="muted">${s.state}</span>`}</td>`,
      ]}</tr>`);
      return html`<section>${[
        html`<div class="section-head"><h2>Background services from other companies</h2>`,
        html`<button type="button" class="btn" data-tool="services">Open Services</button></div>`,
        html`<p class="lede">These start with Windows and run whether or not you're signed in. Most belong to drivers and apps you installed.</p>`,
        startupTable(html`<thead><tr><th>Service</th><th class="c-company">Company</th><th class="c-state">Status</th></tr></thead>`,
          rows, 'None found.', 3),
      ]}</section>`;
    },

    tasks(list) {
      const rows = list.map(t => html`<tr>${[
        html`<td class="name-cell fill one-line" title="${t.name}">${iso(t.name)}<span class="sub">${iso(asText(t.author) || t.path)}</span></td>`,
        html`<td class="muted one-line" title="${t.triggers}">${asText(t.triggers) || 'Manual'}</td>`,
        html`<td class="muted"><span class="task-action" title="${t.action}">${iso(t.action)}</span></td>`,
      ]}</tr>`);
      return html`<section>${[
        html`<div class="section-head"><h2>Scheduled tasks</h2>`,
        html`<button type="button" class="btn" data-tool="task_scheduler">Open Task Scheduler</button></div>`,
        startupTable(html`<thead><tr><th>Task</th><th class="c-trigger">Runs on</th><th class="c-action">Runs</th></tr></thead>`,
          rows, 'None found.', 3),
      ]}</section>`;
    },

    // Switches the item a checkbox carries in data-root, data-sub, data-vname
    // and data-name; the checkbox goes back when the change does not happen.
    async toggle(input) {
      if (!input || !input.hasAttribute('data-root')) return;
      const enable = input.checked;
      const name = isoText(input.getAttribute('data-name') ?? '');
      const args = {
        root: input.getAttribute('data-root'),
        sub: input.getAttribute('data-sub') ?? '',
        name: input.getAttribute('data-vname') ?? '',
        enable,
      };
      input.disabled = true;
      try {
        // Items for all users need the Windows prompt anyway: go straight to it.
        let r = args.root === 'HKLM:' ? { ok: false, error: 'needs_admin' } : await call('set_startup', args);
        if (!(r && r.ok) && r && r.error === 'needs_admin') {
          toast(`${name} starts for all users. ${sysWord('confirmPrompt')} to change it.`, 6000);
          r = await call('set_startup_admin', args);
        }
        if (r && r.ok) {
          toast(enable ? `${name} will start when you sign in` : `${name} will no longer start when you sign in`);
        } else {
          input.checked = !enable;
          const error = r && r.error;
          toast(error === 'cancelled' ? `${name} wasn't changed because ${sysWord('prompt')} was declined.`
            : error ? String(error) : "Couldn't change it.", 5000);
        }
      } catch (err) {
        input.checked = !enable;
        toast(String(err));
      } finally {
        input.disabled = false;
      }
    },
  };

  // The button shows that it waits while the tool's opener works.
  document.addEventListener('click', e => {
    const el = clickedWith(e, 'data-tool');
    if (!el) return;
    setBusy(el, true);
    call('open_tool', { which: el.getAttribute('data-tool') }).catch(err => toast(String(err)))
      .finally(() => setBusy(el, false));
  });
}

'use strict';
// The Overview ("Why it's slow"): the verdict, the ranked findings with their
// fixes and actions, and an aside with recent slowdowns and this PC. Also the
// page-wide End flow for every button that carries data-end.

let appCount = 0;
// The processes of the same apps answer: the Running line takes both counts
// from one sample (the overview's own process count is polled apart from it).
let appProcesses = 0;
// Whether Ollama runs, by the same answer: a process named "ollama…", the
// program's own sign of it when its server gives no answer. Null before the
// first answer.
let ollamaRuns = null;

// Notes an apps answer's counts.
function noteApps(answer) {
  const groups = asList(answer && answer.groups);
  appCount = groups.length;
  appProcesses = groups.reduce((sum, g) => sum + num(g && g.count), 0);
  const ollama = name => asText(name).toLowerCase().startsWith('ollama');
  const runs = groups.some(g => g && (ollama(g.key) || ollama(g.name) || asList(g.procs).some(p => p && ollama(p.name))));
  if (runs === ollamaRuns) return;
  ollamaRuns = runs;
  // The Graphics view says whether it runs: drawn again now, not at its next poll.
  if (current === 'graphics' && views.graphics) views.graphics.render();
}

// The view's own names stay in this block: the page reaches it through views.overview.
{
  const TOOL_LABEL = {
    power_settings: 'Open power settings',
    reliability: 'Open Reliability Monitor',
    disk_management: 'Open Disk Management',
  };

  const LIKELIHOOD = { high: 'Likely cause', medium: 'Possible cause' };
  // Samples before the program's rules have all had their say: the processor
  // as a whole is judged from the tenth on, so an all-clear before it (beside
  // a processor at 100 %) would be a guess.
  const FIRST_DIAGNOSIS = 10;

  // The passes the program's findings look at: 300 seconds' worth at the
  // interval, to the nearest pass, and 3 when that is below 4. The lede names
  // the same span as the findings' own texts.
  function findingWindow(interval) {
    const n = Math.round(300 / num(interval));
    return n >= 4 ? n : 3;
  }

  // "Google Chrome is using 41% of your CPU" names Google Chrome.
  function findingAppName(title) {
    const text = String(title ?? '');
    const at = text.indexOf(' is ');
    return at < 0 ? text : text.slice(0, at);
  }

  views.overview = {
    startupItems: null,  // the biggest startup items that are on, once asked

    enter(main) {
      this.startupItems = null;
      main.innerHTML = '<div class="page overview-grid"><div class="findings">' +
        '<div id="verdict" class="verdict"><p class="loading"><span class="spinner"></span>Looking at what your PC is doing…</p></div>' +
        '<ol id="causes" class="causes"></ol></div><aside id="live" class="live"></aside></div>';
      $('#causes', main).addEventListener('change', e => this.quickSwitch(e.target));
      if (lastOverview) this.update(lastOverview);
      pollOverview();
    },

    refresh() {
      return pollOverview();
    },

    // A failed first ask ends the loading line; a later one leaves the last
    // answer on screen, and the next poll tries again either way.
    failed(err) {
      const verdict = $('#verdict');
      if (!verdict || !$('.loading', verdict)) return;
      verdict.innerHTML = html`<p class="error">${err}</p><button type="button" class="btn" data-refresh>Try again</button>`;
    },

    render() {
      if (lastOverview) this.update(lastOverview);
    },

    // Every poll draws the verdict and the findings in place: the titles
    // carry live figures, and a card whose finding stays keeps its nodes
    // however its text or rank changed, so the keyboard focus and the
    // scroll position stay where the user left them.
    update(o) {
      const causes = $('#causes');
      if (!causes || !o) return;
      const all = asList(o.findings).filter(x => x && typeof x === 'object');
      const real = all.filter(x => x.level === 'high' || x.level === 'medium');
      const samples = num(o.samples);
      const span = fmtSpan(Math.min(samples, findingWindow(o.interval)), o.interval);
      // No verdict before the first diagnosis: until then the page is still
      // watching, and the program's all-clear is not shown either.
      const pending = samples < 3 || (samples < FIRST_DIAGNOSIS && !real.length);
      const f = pending ? all.filter(x => x.id !== 'all_clear') : all;
      const [title, lede] = this.heading(pending, real.length, span);
      morph($('#verdict'), html`${this.pill(pending, f)}<h1>${title}</h1><p class="lede">${figures(lede)}</p>`);
      // A card's key is the finding and the app it is about; a second card
      // of the same key is told apart by its count.
      const seen = new Map();
      const keys = f.map(x => {
        const key = `${asText(x.id)} ${asText(x.group_key)}`;
        seen.set(key, (seen.get(key) || 0) + 1);
        return `${key} ${seen.get(key)}`;
      });
      // Two findings with close scores may trade ranks at any poll: a card
      // holding the keyboard focus stays where it was drawn on screen, the
      // list scrolling by what moved it.
      const focused = causes.contains(document.activeElement) ? document.activeElement : null;
      const drawnAt = focused ? focused.getBoundingClientRect().top : 0;
      morphKeyed(causes, html`${f.map((x, i) => this.cause(x, i, keys[i]))}`);
      const main = $('#main');
      if (focused && focused.isConnected && main) {
        const moved = focused.getBoundingClientRect().top - drawnAt;
        if (Math.abs(moved) >= 1) main.scrollTop += moved;
      }
      // The startup items are asked for when that finding appears, not on
      // every poll: each ask is three scans on Windows.
      const startup = f.some(x => x.id === 'startup');
      if (startup && !this.startupItems) this.quickStartup();
      if (!startup) this.startupItems = null;
      this.live(o);
    },

    pill(pending, f) {
      const first = f[0] && f[0].level;
      if (pending) return html`<span class="status wait">Checking</span>`;
      if (first === 'high') return html`<span class="status high">Under strain</span>`;
      if (first === 'medium') return html`<span class="status medium">Some strain</span>`;
      return html`<span class="status">Running smoothly</span>`;
    },

    // The heading and the lede, as text.
    heading(pending, n, span) {
      let title;
      let lede;
      if (pending) {
        title = 'Watching your PC…';
        lede = 'The first diagnosis takes about ten seconds. It gets sharper the longer Trovik runs.';
      } else if (n === 0) {
        title = "Your PC isn't being slowed down right now";
        lede = `Nothing has hogged the processor, memory or disk in the last ${span}. If it felt slow earlier, leave this open; it keeps watching.`;
      } else {
        title = n === 1 ? 'One thing is slowing your PC down' : `${n} things are slowing your PC down`;
        lede = `Ranked from most to least likely, based on the last ${span} of activity.`;
      }
      return [title, lede];
    },

    cause(x, i, key) {
      const ok = x.level === 'ok';
      const evidence = asList(x.evidence);
      const fixes = asList(x.fixes);
      const h = [];
      const transient = x.transient === true ? html`<span class="tag">Usually finishes on its own</span>` : '';
      h.push(html`<li class="cause ${x.level}${i === 0 ? ' first' : ''}" data-key="${key}"><div class="rank" aria-hidden="true">${ok ? '✓' : i + 1}</div>`,
        html`<div class="cause-body"><div class="cause-head"><h2>${this.title(x)}${transient}</h2>`);
      if (!ok) {
        const label = Object.hasOwn(LIKELIHOOD, x.level) ? LIKELIHOOD[x.level] : 'Minor';
        h.push(html`<div class="likelihood" title="How likely this is to be slowing you down">${bar(x.score, 101, 101)}${label}</div>`);
      }
      h.push(html`</div>`);
      if (asText(x.summary)) h.push(html`<p class="summary">${prose(x.summary)}</p>`);
      if (evidence.length) h.push(html`<ul class="evidence">${evidence.map(e => html`<li>${prose(e)}</li>`)}</ul>`);
      if (fixes.length) h.push(html`<div class="fix">${fixes.map(t => html`<p>${prose(t)}</p>`)}</div>`);
      if (x.id === 'startup') h.push(html`<div id="quick-startup" class="quick-startup">${this.quickRows()}</div>`);
      const actions = this.actions(x);
      if (actions.length) h.push(html`<div class="cause-actions">${actions}</div>`);
      return html`${h}</div></li>`;
    },

    // An app's finding starts with the app's name: that name is isolated from
    // the rest of the title.
    title(x) {
      const title = asText(x.title);
      const name = findingAppName(title);
      if (!asText(x.group_key) || name === title) return prose(title);
      return html`${iso(name)}${figures(title.slice(name.length))}`;
    },

    actions(x) {
      const action = asText(x.action);
      const key = asText(x.group_key);
      const h = [];
      if (action === 'end_group' && key) {
        const name = findingAppName(x.title);
        h.push(html`<button type="button" class="btn danger" data-end="${key}" data-name="${name}">End ${iso(name)}</button>`);
      }
      if (action === 'open_storage') h.push(html`<a class="btn primary" href="#storage">Open Storage</a>`);
      if (action === 'open_startup') h.push(html`<a class="btn primary" href="#startup">Review startup apps</a>`);
      if (action === 'open_apps') h.push(html`<a class="btn" href="#apps">See every app</a>`);
      if (action === 'open_graphics') h.push(html`<a class="btn primary" href="#graphics">Open Graphics</a>`);
      if (action.startsWith('tool:') && hasTool(action.slice(5))) {
        const tool = action.slice(5);
        const label = Object.hasOwn(TOOL_LABEL, tool) ? TOOL_LABEL[tool] : 'Open';
        h.push(html`<button type="button" class="btn primary" data-tool="${tool}">${label}</button>`);
      }
      if (key.startsWith('vmmem')) {
        const tip = 'Opens %USERPROFILE%\\.wslconfig in Notepad. Run wsl --shutdown afterwards.';
        h.push(html`<button type="button" class="btn" data-tool="wslconfig" title="${tip}">Limit WSL memory</button>`);
      }
      return h;
    },

    // Switches for the three biggest startup apps that are on, inside the
    // startup finding; drawn with it once they are known.
    async quickStartup() {
      this.startupItems = [];
      let answer;
      try {
        answer = await call('startup');
      } catch {
        return;
      }
      this.startupItems = asList(answer && answer.items)
        .filter(it => it && it.enabled === true)
        .sort((a, b) => num(b.runningMem) - num(a.runningMem))
        .slice(0, 3);
      if (current === 'overview') this.render();
    },

    quickRows() {
      const items = this.startupItems || [];
      if (!items.length) return '';
      const rows = items.map(it => {
        const item = html`data-root="${it.root}" data-sub="${it.sub}" data-vname="${it.valueName}" data-name="${it.name}"`;
        const input = html`<input type="checkbox"${it.enabled === true ? raw(' checked') : ''} ${item} aria-label="Start ${it.name} at sign-in">`;
        const mem = num(it.runningMem) ? fmtBytes(it.runningMem) : 'Not running now';
        return html`<label class="quick-row"><span class="switch">${input}<span></span></span><span class="q-name">${iso(it.name)}</span><span class="muted num">${mem}</span></label>`;
      });
      return html`<p class="muted">The biggest ones that are on:</p>${rows}`;
    },

    async quickSwitch(input) {
      if (!(input instanceof HTMLInputElement) || input.type !== 'checkbox' || !input.closest('#quick-startup')) return;
      const item = (this.startupItems || []).find(it => it.root === input.getAttribute('data-root') &&
        it.sub === input.getAttribute('data-sub') && it.valueName === input.getAttribute('data-vname'));
      await views.startup.toggle(input);
      // The next poll draws the switch as it now is.
      if (item) item.enabled = input.checked;
    },

    live(o) {
      const aside = $('#live');
      if (!aside || !o) return;
      morph(aside, html`<section class="panel"><h2>Lately</h2><dl class="facts lately">${this.lately(o)}</dl></section>${''
      }<section class="panel"><h2>This PC</h2><dl class="facts">${this.rows(this.thisPc(o))}</dl></section>`);
    },

    lately(o) {
      const h = lastHistory;
      const rows = [];
      if (!h) {
        rows.push(['Last slowdown', html`<span class="muted">Loading…</span>`], ['This week', '…']);
      } else {
        const since = num(h.since);
        const eps = asList(h.episodes).filter(e => e && typeof e.end === 'number' && e.end >= since);
        // The slowdown going on now counts, as History lists it.
        const count = eps.length + (h.current ? 1 : 0);
        const last = h.current || eps[0];
        const culprit = ep => {
          const first = asList(ep.culprits)[0];
          return first ? html`: ${iso(first.name)}` : '';
        };
        let when;
        if (h.current) when = html`<b class="hot">Happening now</b>${culprit(h.current)}`;
        else if (last) when = html`${dayName(last.start) + ', ' + timeFmt(last.start)}${culprit(last)}`;
        else when = 'None in the last 7 days';
        if (last) when = html`${when} <a href="#history">See History</a>`;
        rows.push(['Last slowdown', when], ['This week', `${count} slowdown${count === 1 ? '' : 's'}`]);
      }
      const uptime = num(o.uptime);
      const restart = uptime >= 604800 ? html` <span class="muted">(a restart clears out leftovers)</span>` : '';
      rows.push(['Up for', html`${fmtDur(uptime)}${restart}`]);
      // Before the first sample there is nothing to count yet.
      if (num(o.samples) > 0) {
        rows.push(['Running', appCount ? `${appCount} apps, ${appProcesses} processes` : `${num(o.processCount)} processes`]);
      }
      return this.rows(rows);
    },

    // Definition-list rows from [label, value] pairs; a value is text or markup.
    rows(pairs) {
      return pairs.map(([label, value]) => html`<dt>${label}</dt><dd>${figures(value)}</dd>`);
    },

    thisPc(o) {
      const s = o.system && typeof o.system === 'object' ? o.system : {};
      const rows = [];
      if (s.model) rows.push(['Model', iso(`${s.manufacturer ?? ''} ${s.model}`.trim())]);
      let cpu = String(s.cpu || o.cpuBrand || '')
        .replace(/\(R\)|\(TM\)|CPU /g, '')
        .replace(/\s*@[\s\S]*$/, '')
        .replace(/\s+/g, ' ')
        .trim();
      if (num(s.cores)) cpu += `, ${s.cores} cores / ${s.threads ?? 0} threads`;
      rows.push(['Processor', prose(cpu)]);
      const sticks = asList(s.ramSticks);
      let memory = fmtBytes(o.memTotal);
      if (sticks.length) memory += `, ${sticks.length} of ${num(s.ramSlots) || sticks.length} slots used`;
      rows.push(['Memory', memory]);
      const cards = asList(s.gpus).filter(g => g && typeof g === 'object')
        .map(g => String(g.name ?? '') + (num(g.vram) > 536870912 ? ` (${fmtBytes(g.vram)})` : ''))
        .join(', ');
      if (cards) rows.push(['Graphics', prose(cards)]);
      const drives = asList(s.drives).filter(d => d && typeof d === 'object')
        .map(d => `${d.letter ?? ''} ${d.media === 'Unknown' ? '' : d.media ?? ''}`.trim())
        .join(', ');
      if (drives) rows.push(['Drives', iso(drives)]);
      if (asText(s.os)) rows.push(['Windows', iso(`${s.os.replace('Microsoft ', '')} (build ${s.build ?? ''})`)]);
      return rows;
    },
  };

  // ---- the End flow: every data-end button on the page -----------------------

  // The keys of the apps being ended: one run per app at a time, and the
  // views draw their End buttons busy meanwhile.
  const ending = new Set();

  async function endApp(button, key, name) {
    if (ending.has(key)) return;
    const ok = await confirmBox(`End ${name}?`,
      `This closes ${name} and every process it started. Anything unsaved in it will be lost.`,
      `End ${name}`, true);
    if (!ok || ending.has(key)) return;
    ending.add(key);
    setBusy(button, true);
    try {
      const answer = await call('end_group', { key });
      let left = asList(answer && answer.remaining);
      if (!left.length) {
        toast(`Ended ${name}`);
      } else {
        toast(`${name} is running as administrator. ${sysWord('confirmPrompt')} to close it.`, 8000);
        const admin = await call('end_pids_admin', { pids: left });
        left = asList(admin && admin.remaining);
        if (admin && admin.error === 'cancelled') toast(`${name} is still running because ${sysWord('prompt')} was declined.`, 6000);
        else if (left.length) toast(`${name} is protected, usually by its anti-cheat, so ${sysWord('system')} won't let other apps close it. Quit from inside it or press Alt+F4.`, 9000);
        else toast(`Ended ${name}`);
      }
    } catch (err) {
      toast(String(err));
      return;
    } finally {
      ending.delete(key);
      for (const b of document.querySelectorAll('[data-end].busy')) {
        if (b.getAttribute('data-end') === key) setBusy(b, false);
      }
      setBusy(button, false);
    }
    pollOverview();
    if (current === 'apps') views.apps.refresh();
    else if (current === 'dev') views.dev.refresh();
    else if (current === 'graphics') views.graphics.refresh(false);
  }

  views.overview.ending = ending;

  document.addEventListener('click', e => {
    const el = clickedWith(e, 'data-end');
    if (!el) return;
    const name = el.getAttribute('data-name');
    endApp(el, el.getAttribute('data-end'), name ? isoText(name) : 'this app');
  });
}

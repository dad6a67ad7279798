'use strict';
// The Storage view: drives, what can be cleared, the places where space piles
// up, a folder map drawn as a treemap and the installed apps by size. Also the
// page-wide buttons that map, open, show, recycle and uninstall, which other
// views use too.

// The view's own names stay in this block: the page reaches it through views.storage.
{
  const CAT_LABEL = { cache: 'Safe to clear', files: 'Your files', dev: 'Developer', system: 'Windows' };
  const CLEAN_GROUPS = [
    ['everyday', 'Leftovers'],
    ['browser', 'Browser caches'],
    ['bin', 'Recycle Bin'],
    ['dev', 'Developer caches'],
    ['admin', 'Windows (asks for admin)'],
  ];
  // The labels above that name the system, in its words.
  const SYSTEM_LABELS = { Windows: () => sysWord('kind'), 'Recycle Bin': () => sysWord('bin'),
    'Windows (asks for admin)': () => `${sysWord('kind')} (asks for admin)` };

  function sysLabel(label) {
    return Object.hasOwn(SYSTEM_LABELS, label) ? SYSTEM_LABELS[label]() : label;
  }
  const TILE_COLORS = ['#11805c', '#0b7f86', '#6a4bd0', '#b1611a', '#2a6a52', '#a8448f', '#3e5f8a', '#8a6d1c', '#4b6b5f', '#596a62'];
  const MAP_ROWS = 25;

  // What is being loaded: text, or markup.
  function loadingLine(what) {
    return html`<p class="loading"><span class="spinner"></span>${what}</p>`;
  }

  function errorLine(err) {
    return html`<p class="error">${err}</p>`;
  }

  function objectsIn(list) {
    return asList(list).filter(x => x && typeof x === 'object');
  }

  // A page file, hibernation file or virtual disk: shown in Explorer, never mapped.
  function isDiskFile(path) {
    return /\.(sys|vhdx)$/i.test(path);
  }

  function withoutCacheWord(label) {
    return String(label ?? '').replace(/ cache$/, '');
  }

  // The path up to and including part i; the drive keeps its backslash.
  function crumbPath(parts, i) {
    return i === 0 ? parts[0] + '\\' : parts[0] + '\\' + parts.slice(1, i + 1).join('\\');
  }

  function crumbs(path) {
    const parts = path.split('\\').filter(Boolean);
    return parts.map((part, i) => i === parts.length - 1 ? html`<b>${iso(part)}</b>`
      : html`<button type="button" class="linkish" data-map="${crumbPath(parts, i)}">${iso(part)}</button><span class="sep" aria-hidden="true">›</span>`);
  }

  // The squarified layout (Bruls, Huizing and van Wijk): rows of tiles along
  // the shorter side of what is left, each row grown while that keeps its
  // tiles closer to squares. Areas are shares of `total`, so children that add
  // up to less leave the far end empty.
  function squarify(sizes, total, W, H) {
    const tiles = [];
    if (!W || !H || !total) return tiles;
    const free = { x: 0, y: 0, w: W, h: H };
    let row = [];
    const worst = (areas, side) => {
      const s = areas.reduce((a, b) => a + b.area, 0);
      const max = Math.max(...areas.map(t => t.area));
      const min = Math.min(...areas.map(t => t.area));
      return Math.max(side * side * max / (s * s), s * s / (side * side * min));
    };
    const layout = () => {
      const s = row.reduce((a, b) => a + b.area, 0);
      if (free.w >= free.h) {
        const cw = s / free.h;
        let y = free.y;
        for (const t of row) {
          const h = t.area / cw;
          tiles.push({ i: t.i, x: free.x, y, w: cw, h });
          y += h;
        }
        free.x += cw;
        free.w -= cw;
      } else {
        const sh = s / free.w;
        let x = free.x;
        for (const t of row) {
          const w = t.area / sh;
          tiles.push({ i: t.i, x, y: free.y, w, h: sh });
          x += w;
        }
        free.y += sh;
        free.h -= sh;
      }
      row = [];
    };
    sizes.forEach((size, i) => {
      const item = { i, area: size / total * W * H };
      const side = Math.min(free.w, free.h);
      if (!row.length || worst([...row, item], side) <= worst(row, side)) {
        row.push(item);
      } else {
        layout();
        row.push(item);
      }
    });
    if (row.length) layout();
    return tiles;
  }

  // Draws the items (FolderNodes) into the element as absolutely placed
  // tiles, and again whenever the element's size changes (a narrower or
  // wider window, another text size), since the layout is in pixels.
  function treemap(el, items, total) {
    el.treemap = { items, total, size: '' };
    layoutTreemap(el);
    if (mapWatch) mapWatch.observe(el);
  }

  const mapWatch = typeof ResizeObserver === 'function' ? new ResizeObserver(entries => {
    for (const { target } of entries) {
      if (target.isConnected) layoutTreemap(target);
      else mapWatch.unobserve(target);
    }
  }) : null;

  // Lays the tiles out for the element's size now; a tile that stays keeps
  // its node (and the keyboard focus).
  function layoutTreemap(el) {
    const { items, total } = el.treemap;
    const W = el.clientWidth;
    const H = el.clientHeight;
    if (el.treemap.size === `${W} ${H}`) return;
    el.treemap.size = `${W} ${H}`;
    const old = new Map([...el.children].map(tile => [tile.item, tile]));
    const tiles = [];
    for (const t of squarify(items.map(it => num(it.size)), num(total), W, H)) {
      // A tile under a pixel shows nothing; its row in the table names it.
      if (![t.x, t.y, t.w, t.h].every(Number.isFinite) || t.w < 1 || t.h < 1) continue;
      const tile = old.get(t.i) || newTile(items[t.i], t.i);
      Object.assign(tile.style, { left: t.x + 'px', top: t.y + 'px', width: t.w + 'px', height: t.h + 'px' });
      const named = t.w > 70 && t.h > 36;
      if (named !== tile.classList.contains('named')) {
        tile.classList.toggle('named', named);
        const it = items[t.i];
        if (named) {
          const b = document.createElement('b');
          b.textContent = asText(it.name);
          const size = document.createElement('span');
          size.textContent = fmtBytes(it.size);
          tile.append(b, size);
        } else {
          tile.replaceChildren();
        }
      }
      tiles.push(tile);
    }
    placeChildren(el, tiles);
  }

  function newTile(it, i) {
    const tile = document.createElement('button');
    tile.type = 'button';
    tile.className = 'tile';
    tile.item = i;
    tile.style.background = TILE_COLORS[i % TILE_COLORS.length];
    const name = asText(it.name);
    tile.title = `${name}: ${fmtBytes(it.size)}`;
    if (it.is_dir === true && asText(it.path)) tile.setAttribute('data-map', it.path);
    else tile.classList.add('file');
    return tile;
  }

  // A place's tip: a command in backticks ("Run `npm cache clean --force`.")
  // is shown as one, kept on one line, and figures keep their units.
  function tipText(text) {
    const parts = asText(text).split('`');
    // An unpaired backtick stays as it is.
    if (parts.length % 2 === 0) parts.splice(-2, 2, `${parts.at(-2)}\`${parts.at(-1)}`);
    return parts.map((part, i) => (i % 2 ? html`<code>${part}</code>` : figures(part)));
  }

  // The toast of a cleanup run: its head, then whatever needs saying.
  function cleanToast(r) {
    const head = num(r.freed) ? `Freed ${fmtBytes(r.freed)}` : 'Nothing was freed';
    const notes = [];
    if (num(r.skipped)) notes.push(`${num(r.skipped).toLocaleString()} files in use were left`);
    const busy = asList(r.busy).map(withoutCacheWord);
    if (busy.length) notes.push(`close ${busy.join(' and ')} to clear ${busy.length > 1 ? 'their' : 'its'} cache`);
    if (r.admin === 'cancelled') notes.push(`the ${sysWord('adjective')} items were skipped because the admin prompt was declined`);
    const errors = asList(r.errors);
    if (errors.length) notes.push(String(errors[0]));
    const text = notes.length ? `${head}. ${notes.join('; ')}.` : `${head}.`;
    return text.replace(/\.{2,}/g, '.');
  }

  // The system on the system drive: a mount that is a path from "/" is Linux's.
  function systemName(mount) {
    return mount.startsWith('/') ? 'Linux' : 'Windows';
  }

  function installDate(text) {
    const d = asText(text);
    return d.length === 8 ? `${d.slice(0, 4)}-${d.slice(4, 6)}-${d.slice(6)}` : '';
  }

  views.storage = {
    scanPath: null,
    scan: null,
    apps: null,
    clean: null,
    cleanSel: null,
    cleaning: false,
    entry: 0,
    scanSeq: 0,
    mapping: null,  // the path being mapped, until its answer comes

    enter(main) {
      const entry = ++this.entry;
      main.innerHTML = html`<div class="page">${[
        html`<div class="page-head"><div><h1>Storage</h1>`,
        html`<p class="lede">What's filling your drives, and what's safe to clear. Free up space only clears caches and leftovers; anything else you remove goes to the ${sysWord('bin')}.</p></div>`,
        html`<div class="actions"><button type="button" class="btn" data-refresh>Rescan</button></div></div>`,
        html`<section><div id="st-drives" class="drives">${loadingLine('Measuring…')}</div></section>`,
        html`<section><div class="section-head"><h2>Free up space</h2><div class="clean-actions">`,
        html`<span id="st-clean-total" class="muted num"></span>`,
        html`<button type="button" class="btn primary" id="st-clean" disabled>Clean up</button></div></div>`,
        html`<p class="lede">Temporary files, caches and leftovers that ${sysWord('system')} and your apps rebuild when needed. Your own files aren't touched.</p>`,
        html`<div class="panel table" id="st-clean-panel">${loadingLine('Checking what can be cleared…')}</div></section>`,
        html`<section><h2>Where space usually piles up</h2><div class="panel table"><table class="loc-table"><tbody id="st-locs">`,
        html`<tr><td>${loadingLine('Sizing common folders. This can take up to a minute on a hard drive.')}</td></tr></tbody></table></div></section>`,
        html`<section><h2>Storage map</h2><form id="st-map-form" class="controls map-form">`,
        html`<input type="text" id="st-path" aria-label="Folder to map" spellcheck="false" autocomplete="off">`,
        html`<button type="submit" class="btn primary">Map folder</button></form><div id="st-map"></div></section>`,
        // Only Windows lists installed apps with their sizes.
        onLinux() ? '' : html`<section><div class="section-head"><h2>Installed apps by size</h2>${''
        }<button type="button" class="btn" id="st-apps-show">Show installed apps</button></div><div id="st-apps"></div></section>`,
      ]}</div>`;

      $('#st-map-form', main).addEventListener('submit', e => {
        e.preventDefault();
        this.doScan($('#st-path', main).value.trim());
      });
      const showApps = $('#st-apps-show', main);
      if (showApps) showApps.addEventListener('click', () => this.loadApps());
      $('#st-clean', main).addEventListener('click', () => this.runClean());
      $('#st-clean-panel', main).addEventListener('change', e => {
        const box = e.target;
        if (!(box instanceof HTMLInputElement) || !box.hasAttribute('data-clean') || !this.cleanSel) return;
        const id = box.getAttribute('data-clean');
        if (box.checked) this.cleanSel.add(id);
        else this.cleanSel.delete(id);
        this.cleanTotal();
      });

      this.loadClean();
      if (this.mapping) $('#st-map', main).innerHTML = loadingLine(html`Mapping ${iso(this.mapping)}…`);
      else if (this.scan) this.renderScan();
      if (this.apps) this.renderApps();
      this.loadStorage(main, entry);
    },

    refresh() {},
    render() {},

    // This entry's page is still the one on screen.
    onScreen(entry) {
      return current === 'storage' && entry === this.entry;
    },

    async loadStorage(main, entry) {
      let answer;
      try {
        answer = await call('storage');
      } catch (err) {
        if (!this.onScreen(entry)) return;
        $('#st-drives', main).innerHTML = errorLine(err);
        // The error is said once, above; the table only stops loading.
        $('#st-locs', main).innerHTML = html`<tr><td class="muted">See the error above.</td></tr>`;
        return;
      }
      if (!this.onScreen(entry)) return;
      const a = answer && typeof answer === 'object' ? answer : {};
      const box = $('#st-path', main);
      box.value = this.scanPath || asText(a.home) || 'C:\\';
      $('#st-drives', main).innerHTML = html`${objectsIn(a.disks).map(d => this.driveCard(d))}`;
      const locations = objectsIn(a.locations);
      $('#st-locs', main).innerHTML = locations.length ? html`${locations.map(l => this.locationRow(l))}`
        : html`<tr><td class="empty">Nothing large found in the usual places.</td></tr>`;
      if (!this.scan) this.doScan(box.value);
    },

    driveCard(d) {
      const total = num(d.total);
      const free = num(d.available);
      const used = total ? (total - free) / total * 100 : 0;
      const mount = asText(d.mount).replace(/\\$/, '');
      const kind = asText(d.kind);
      const name = html`<b>${iso(mount)}${d.is_system === true ? ` (${systemName(mount)})` : ''}</b>`;
      const head = html`<div class="drive-head">${name}<span class="muted">${kind === 'Unknown' ? '' : kind}</span></div>`;
      return html`<div class="panel drive">${head}${bar(used, 85, 93)}<div class="muted num">${fmtBytes(free)} free of ${fmtBytes(total)}</div></div>`;
    },

    locationRow(l) {
      const path = asText(l.path);
      const category = asText(l.category);
      const diskFile = isDiskFile(path);
      const tag = Object.hasOwn(CAT_LABEL, category) ? sysLabel(CAT_LABEL[category]) : '';
      const buttons = [diskFile ? html`<button type="button" class="btn small" data-reveal="${path}">Show</button>`
        : html`<button type="button" class="btn small" data-open="${path}">Open</button>`];
      if (category !== 'system' && !diskFile) buttons.push(html` <button type="button" class="btn small" data-map="${path}">Map</button>`);
      const sub = html`<span class="sub" title="${path}">${asText(l.tip) ? tipText(l.tip) : path}</span>`;
      return html`<tr>${[
        html`<td class="name-cell fill one-line${asText(l.tip) ? ' wrap' : ''}" title="${l.label}">${l.label}${sub}</td>`,
        html`<td><span class="loc-cat ${category}">${tag}</span></td>`,
        html`<td class="r num c-size">${fmtBytes(l.size)}</td><td class="r c-actions">${buttons}</td>`,
      ]}</tr>`;
    },

    // ---- cleanup ----

    async loadClean() {
      let answer;
      try {
        answer = await call('cleanup_scan');
      } catch (err) {
        const panel = $('#st-clean-panel');
        if (panel && current === 'storage') panel.innerHTML = errorLine(err);
        return;
      }
      const a = answer && typeof answer === 'object' ? answer : {};
      const items = objectsIn(a.items);
      const busy = new Set(asList(a.busy).map(String));
      this.clean = { items, busy };
      if (!this.cleanSel) this.cleanSel = new Set(items.filter(it => it.default_on === true).map(it => String(it.id)));
      const ids = new Set(items.map(it => String(it.id)));
      for (const id of [...this.cleanSel]) {
        if (!ids.has(id) || busy.has(id)) this.cleanSel.delete(id);
      }
      if (current === 'storage') this.renderClean();
    },

    renderClean() {
      const panel = $('#st-clean-panel');
      if (!panel || !this.clean) return;
      const { items, busy } = this.clean;
      const rows = [];
      for (const [group, title] of CLEAN_GROUPS) {
        const inGroup = items.filter(it => it.group === group);
        if (!inGroup.length) continue;
        rows.push(html`<tr class="group-row"><th colspan="3">${sysLabel(title)}</th></tr>`);
        for (const it of inGroup) rows.push(this.cleanRow(it, busy.has(String(it.id))));
      }
      panel.innerHTML = rows.length ? html`<table class="clean-table"><tbody>${rows}</tbody></table>`
        : html`<p class="empty">Nothing to clear right now. Temporary files from the last day are kept in case an app still needs them.</p>`;
      this.cleanTotal();
    },

    cleanRow(it, isBusy) {
      const id = String(it.id);
      const ticked = this.cleanSel.has(id);
      const second = isBusy ? html`Close ${iso(withoutCacheWord(it.label))} to clear this.` : figures(it.detail);
      const size = it.denied === true && !num(it.size)
        ? html`<span class="muted" title="${sysWord('System')} only lets an administrator look inside">Unknown</span>` : fmtBytes(it.size);
      const flags = raw(`${ticked ? ' checked' : ''}${isBusy ? ' disabled' : ''}`);
      const box = html`<input type="checkbox" data-clean="${id}" aria-label="${it.label}"${flags}>`;
      return html`<tr${isBusy ? raw(' class="muted"') : ''}><td class="c-check">${box}</td>${''
      }<td class="name-cell wrap">${it.label}<span class="sub">${second}</span></td><td class="r num c-size">${size}</td></tr>`;
    },

    picked() {
      return this.clean && this.cleanSel ? this.clean.items.filter(it => this.cleanSel.has(String(it.id))) : [];
    },

    cleanTotal() {
      const picked = this.picked();
      const total = $('#st-clean-total');
      if (total) {
        const sum = picked.reduce((s, it) => s + num(it.size), 0);
        const unknown = picked.some(it => it.denied === true && !num(it.size));
        total.textContent = picked.length ? `${fmtBytes(sum)}${unknown ? '+' : ''} selected` : '';
      }
      const button = $('#st-clean');
      if (button) button.disabled = !picked.length || this.cleaning;
    },

    async runClean() {
      const picked = this.picked();
      if (!picked.length || this.cleaning) return;
      const total = fmtBytes(picked.reduce((s, it) => s + num(it.size), 0));
      let body = `This permanently deletes about ${total} from: ${picked.map(it => String(it.label ?? '')).join(', ')}. Files that are in use are skipped.`;
      if (picked.some(it => it.group === 'bin')) body += ` Files in the ${sysWord('bin')} can't be restored afterwards.`;
      if (picked.some(it => it.group === 'admin')) {
        body += ` ${sysWord('System')} will ask for admin permission for the ${sysWord('adjective')} items.`;
      }
      if (!await confirmBox(`Free up ${total}?`, body, 'Clean up')) return;
      this.cleaning = true;
      const button = $('#st-clean');
      if (button) {
        button.disabled = true;
        button.innerHTML = '<span class="spinner"></span>Cleaning…';
      }
      try {
        const r = await call('cleanup_run', { ids: picked.map(it => String(it.id)) });
        toast(cleanToast(r && typeof r === 'object' ? r : {}), 7000);
      } catch (err) {
        toast(String(err));
      }
      this.cleaning = false;
      const after = $('#st-clean');
      if (after) after.textContent = 'Clean up';
      await this.loadClean();
      this.cleanTotal();
      this.refreshSizes();
    },

    // The drives and places again, after an action that changed their sizes.
    refreshSizes() {
      if (current === 'storage') this.loadStorage($('#main'), this.entry);
    },

    // ---- the map ----

    async doScan(path) {
      if (!path) return;
      const seq = ++this.scanSeq;
      this.scanPath = path;
      this.mapping = path;
      const box = $('#st-path');
      if (box) box.value = path;
      const area = $('#st-map');
      if (area) area.innerHTML = loadingLine(html`Mapping ${iso(path)}…`);
      let answer;
      try {
        answer = await call('scan_folder', { path });
      } catch (err) {
        // A later request owns the map area now.
        if (seq !== this.scanSeq) return;
        this.mapping = null;
        const now = $('#st-map');
        if (now && current === 'storage') now.innerHTML = errorLine(err);
        return;
      }
      if (seq !== this.scanSeq) return;
      this.mapping = null;
      this.scan = answer && typeof answer === 'object' ? answer : {};
      if (current === 'storage') this.renderScan();
    },

    renderScan() {
      const area = $('#st-map');
      if (!area || !this.scan) return;
      const root = this.scan.root && typeof this.scan.root === 'object' ? this.scan.root : {};
      let summary = `${fmtBytes(root.size)} in ${num(root.files).toLocaleString()} files`;
      if (num(root.denied)) summary += `, ${num(root.denied).toLocaleString()} folders unreadable`;
      if (this.scan.truncated === true) summary += ' (stopped early; sizes are partial)';
      const children = objectsIn(root.children);
      const shown = children.filter(c => num(c.size) > 0);
      const rows = shown.slice(0, MAP_ROWS).map(c => this.mapRow(c, num(root.size)));
      const head = html`<div class="map-head"><nav class="crumbs" aria-label="Mapped folder">${crumbs(asText(root.path))}</nav>${''
      }<span class="muted num">${summary}</span></div>`;
      // Nothing to draw: a blank box would say nothing.
      if (!shown.length) {
        const empty = root.is_dir !== true ? '' : children.length ? 'Nothing in this folder takes up any space.' : 'This folder is empty.';
        area.innerHTML = html`${head}${empty ? html`<p class="empty">${empty}</p>` : ''}`;
        return;
      }
      area.innerHTML = html`${head}${[
        html`<div class="treemap" id="st-treemap" role="group" aria-label="Treemap"></div>`,
        html`<div class="panel table map-list"><table class="map-table"><tbody>${rows}</tbody></table></div>`,
      ]}`;
      treemap($('#st-treemap', area), shown, num(root.size));
    },

    mapRow(c, total) {
      const path = asText(c.path);
      const dir = c.is_dir === true;
      const kids = objectsIn(c.children).slice(0, 3).map(k => `${k.name ?? ''} ${fmtBytes(k.size)}`);
      const buttons = [];
      if (path) {
        if (dir) buttons.push(html`<button type="button" class="btn small" data-map="${path}">Map</button> `);
        buttons.push(html`<button type="button" class="btn small" data-reveal="${path}">Show</button> `);
        // Only where the program says the move can happen: a protected
        // place would be refused after the question.
        if (c.can_recycle === true) {
          buttons.push(html`<button type="button" class="btn small danger" data-recycle="${path}" data-size="${num(c.size)}">${sysWord('recycle')}</button>`);
        }
      }
      const sub = kids.length ? html`<span class="sub">${kids.join(', ')}</span>` : '';
      return html`<tr>${[
        html`<td class="name-cell fill one-line" title="${c.name}">${dir ? '📁 ' : ''}${c.name}${sub}</td>`,
        html`<td class="c-share">${bar(total ? num(c.size) / total * 100 : 0, 101, 101)}</td>`,
        html`<td class="r num c-size">${fmtBytes(c.size)}</td><td class="r c-actions">${buttons}</td>`,
      ]}</tr>`;
    },

    async recycleFlow(el) {
      const path = el.getAttribute('data-recycle') ?? '';
      // The item's own name: after the last separator of either system.
      const name = path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
      const size = Number(el.getAttribute('data-size'));
      const bin = sysWord('bin');
      const ok = await confirmBox(`Move “${isoText(name)}” to the ${bin}?`,
        `${fmtBytes(size)} at ${isoText(path)}. You can restore it from the ${bin}. ${sysWord('emptyBin')} to free the space.`,
        `Move to ${bin}`);
      if (!ok) return;
      try {
        const r = await call('recycle', { path });
        if (r && r.ok === true) {
          toast(`Moved “${isoText(name)}” to the ${bin}`);
          this.doScan(this.scanPath);
          this.loadClean();
          this.refreshSizes();
        } else {
          toast(r && r.error ? String(r.error) : "Couldn't move it.");
        }
      } catch (err) {
        toast(String(err));
      }
    },

    // ---- installed apps ----

    async loadApps() {
      const area = $('#st-apps');
      if (area) area.innerHTML = loadingLine('Reading installed apps…');
      let answer;
      try {
        answer = await call('installed_apps');
      } catch (err) {
        const now = $('#st-apps');
        if (now && current === 'storage') now.innerHTML = errorLine(err);
        return;
      }
      this.apps = objectsIn(answer);
      if (current === 'storage') this.renderApps();
    },

    renderApps() {
      const area = $('#st-apps');
      if (!area || !this.apps) return;
      const sorted = this.apps.map((a, i) => [a, i])
        .sort((x, y) => num(y[0].size) - num(x[0].size) || x[1] - y[1]).map(x => x[0]);
      const rows = sorted.map(a => {
        const uninstall = a.canUninstall === true
          ? html`<button type="button" class="btn small danger" data-uninstall="${a.id}" data-name="${a.name}">Uninstall</button>` : '';
        return html`<tr>${[
          html`<td class="name-cell fill one-line" title="${a.name}">${a.name}<span class="sub">${a.publisher}</span></td>`,
          html`<td class="muted">${a.version}</td><td class="num">${installDate(a.installed)}</td>`,
          html`<td class="r num c-size">${num(a.size) ? fmtBytes(a.size) : '–'}</td><td class="r c-actions">${uninstall}</td>`,
        ]}</tr>`;
      });
      area.innerHTML = html`${[
        html`<div class="panel table"><table class="apps-list"><thead><tr><th>App</th><th>Version</th><th>Installed</th>`,
        html`<th class="r">Size</th><th></th></tr></thead><tbody>${rows}</tbody></table></div>`,
        html`<p class="note">Sizes are what each installer reports, and some don't report one. Store apps are in Settings → Apps.</p>`,
      ]}`;
    },

    async uninstallFlow(el) {
      const id = el.getAttribute('data-uninstall') ?? '';
      const name = el.getAttribute('data-name') ?? '';
      const shown = isoText(name);
      const ok = await confirmBox(`Uninstall ${shown}?`, `Trovik will open ${shown}'s own uninstaller. Follow its steps to finish.`,
        'Open uninstaller');
      if (!ok) return;
      try {
        const r = await call('uninstall_app', { id, name });
        toast(r && r.ok === true ? `Opened ${shown}'s uninstaller`
          : r && r.error ? String(r.error) : "Couldn't start the uninstaller.");
      } catch (err) {
        toast(String(err));
      }
    },
  };

  // Page-wide: the first of these attributes that the click landed on or in
  // wins; a disabled button does nothing.
  const STORAGE_CLICKS = [
    ['data-map', el => {
      views.storage.doScan(el.getAttribute('data-map'));
      const area = $('#st-map');
      if (area) area.scrollIntoView({ behavior: 'smooth', block: 'start' });
    }],
    ['data-open', el => openPath(el.getAttribute('data-open'), false)],
    ['data-reveal', el => openPath(el.getAttribute('data-reveal'), true)],
    ['data-recycle', el => views.storage.recycleFlow(el)],
    ['data-uninstall', el => views.storage.uninstallFlow(el)],
  ];

  // An empty path (a folder the program could not name) opens nothing.
  function openPath(path, select) {
    if (!path) return;
    call('open_path', { path, select }).catch(err => toast(String(err)));
  }

  document.addEventListener('click', e => {
    for (const [attribute, act] of STORAGE_CLICKS) {
      const el = clickedWith(e, attribute);
      if (!el) continue;
      if (el.disabled) return;
      act(el);
      return;
    }
  });

  // The helpers whose exact rules the page tests check on their own.
  Object.assign(views.storage, { treemap, cleanToast });
}

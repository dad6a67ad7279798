'use strict';
// The Startup view, and two page-wide pieces: switching one startup item from
// any checkbox that carries it, and opening a Windows tool from any button
// with data-tool. Until the view is built it shows its name and nothing else.

views.startup = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>Startup</h1></div>';
  },
  refresh() {},
  render() {},

  // Switches the item a checkbox carries in data-root, data-sub, data-vname
  // and data-name; the checkbox goes back when the change does not happen.
  async toggle(input) {
    if (!input || !input.hasAttribute('data-root')) return;
    const enable = input.checked;
    const name = input.getAttribute('data-name') ?? '';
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
        toast(`${name} starts for all users. Click Yes on the Windows prompt to change it.`, 6000);
        r = await call('set_startup_admin', args);
      }
      if (r && r.ok) {
        toast(enable ? `${name} will start when you sign in` : `${name} will no longer start when you sign in`);
      } else {
        input.checked = !enable;
        const error = r && r.error;
        toast(error === 'cancelled' ? `${name} wasn't changed because the Windows prompt was declined.`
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

document.addEventListener('click', e => {
  const el = clickedWith(e, 'data-tool');
  if (el) call('open_tool', { which: el.getAttribute('data-tool') }).catch(err => toast(String(err)));
});

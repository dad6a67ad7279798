// Stands in for the page until the real one is in: shows that the bridge answers.
(() => {
  const status = document.getElementById('status');
  document.documentElement.dataset.script = 'ran';
  if (!window.__TROVIK__) {
    status.textContent = 'Opened outside the program.';
    return;
  }
  window.__TROVIK__.invoke('get_settings', {}).then(
    () => { status.textContent = 'Connected.'; },
    (error) => { status.textContent = `Connected (${error}).`; });
})();

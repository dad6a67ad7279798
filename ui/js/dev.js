'use strict';
// The Developer view. Until it is built it shows its name and nothing else.

views.dev = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>Developer</h1></div>';
  },
  refresh() {},
  render() {},
};

'use strict';
// The Apps view. Until it is built it shows its name and nothing else.

views.apps = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>Apps</h1></div>';
  },
  refresh() {},
  render() {},
};

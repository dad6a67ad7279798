'use strict';
// The Graphics view. Until it is built it shows its name and nothing else.

views.graphics = {
  enter(main) {
    main.innerHTML = '<div class="page"><h1>Graphics</h1></div>';
  },
  refresh() {},
  render() {},
};

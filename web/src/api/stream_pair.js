// A camera's two streams behind one view: the light one (its sub-stream)
// while the view is small, the full one (its main stream) while it is large.
// A switch starts the other stream's run; the view keeps the last picture
// until the new run's first picture is drawn, and changes of the view's size
// meanwhile wait for that picture (the new run has none to draw them with).
//
// `player` offers:
//   resize()            the view's box changed: the core sizes its canvas and draws again
//   switchTo(address)   ends the run and plays `address` in its place; false when no run was on
//   shown(which)        the first picture of another stream ('light' or 'full') was shown
const STREAMS = Object.freeze({ light: 'light', full: 'full' });

export function followStreamPair(player) {
  let addresses = { light: '', full: '' };
  let playing = STREAMS.light;  // the stream the run plays (or the next run will)
  let shown = '';               // the stream whose picture is on the view; '' before the first
  let holding = false;          // a switch keeps the last picture until the new run's first
  let resizeHeld = false;

  const choose = (large) => (large && addresses.full ? STREAMS.full : STREAMS.light);
  const release = () => {
    holding = false;
    if (resizeHeld) {
      resizeHeld = false;
      player.resize();
    }
  };

  return {
    // A page's start: `full` may be empty (one stream). The address to play.
    set(light, full, large) {
      addresses = { light: String(light ?? ''), full: String(full ?? '') };
      if (!addresses.light) addresses = { light: addresses.full, full: '' };
      if (addresses.full === addresses.light) addresses.full = '';
      playing = choose(large);
      shown = '';
      release();
      return addresses[playing];
    },
    // The address the run plays (a reconnect opens it again).
    get address() { return addresses[playing]; },
    // The stream on the view: 'light' or 'full', '' before a picture or with one stream.
    get shown() { return addresses.full ? shown : ''; },
    // The view's box changed, and with it maybe which stream it asks for.
    viewChanged(large) {
      if (holding) resizeHeld = true;
      else player.resize();
      const wanted = choose(large);
      if (wanted === playing) return;
      playing = wanted;
      const restarted = player.switchTo(addresses[wanted]);
      if (restarted && shown !== '') holding = true;
    },
    // A picture of the run was drawn.
    pictureShown() {
      if (holding) release();
      if (shown === playing) return;
      shown = playing;
      if (addresses.full) player.shown(shown);
    },
    // The run ended (stopped, failed, or waiting to reconnect).
    runEnded() { release(); },
  };
}

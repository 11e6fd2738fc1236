// A small event emitter: the player's modules talk through it, and the pages
// register their handlers on the player with `on`.
export class Emitter {
  constructor() {
    this.handlers = new Map();
  }

  on(name, handler) {
    if (typeof handler !== 'function') return;
    if (!this.handlers.has(name)) this.handlers.set(name, []);
    this.handlers.get(name).push(handler);
  }

  emit(name, ...args) {
    for (const handler of this.handlers.get(name) || []) {
      try {
        handler(...args);
      } catch (error) {
        console.error(`LumoPlayer: a "${name}" handler failed`, error);
      }
    }
  }
}

// The player script: defines the global LumoPlayer class and the lm-player
// element for the pages.
import { LumoPlayer } from './player.js';
import { defineElement } from './element.js';

window.LumoPlayer = LumoPlayer;
defineElement();

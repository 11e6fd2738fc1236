// The player script: defines the global LumoPlayer class for the pages.
import { LumoPlayer } from './player.js';

window.LumoPlayer = LumoPlayer;

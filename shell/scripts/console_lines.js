// The web view prints the page's console lines on the program's output; there
// an object would read "[object Object]". Objects and arrays are written as
// JSON instead (what cannot be written so keeps its own text).
(function () {
  'use strict';
  var asText = function (value) {
    if (value === null || typeof value !== 'object' || value instanceof Error) return value;
    try {
      return JSON.stringify(value);
    } catch (e) {
      return value;
    }
  };
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (name) {
    var original = console[name];
    if (typeof original !== 'function') return;
    console[name] = function () {
      return original.apply(console, Array.prototype.map.call(arguments, asText));
    };
  });
})();

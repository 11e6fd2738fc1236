// Lets the host invoke a callback the core handed it as a function-table index.
Module['callback'] = function (index) {
  return wasmTable.get(index).apply(null, Array.prototype.slice.call(arguments, 1));
};

// Lets the host invoke a callback the core handed it as a function-table index.
Module['callback'] = function (index) {
  return wasmTable.get(index).apply(null, Array.prototype.slice.call(arguments, 1));
};

// The module with its memory's views renewed first where the memory has grown
// meanwhile: in the threaded core a decoder's thread may grow it while this
// thread still holds the old views. The host reads and writes core memory
// through here.
Module['heap'] = function () {
  if (typeof GROWABLE_HEAP_U8 === 'function') GROWABLE_HEAP_U8();
  return Module;
};

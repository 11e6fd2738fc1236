// Saves a blob as a file through the web view's download handling.
export function saveBlob(name, blob) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

// A file the person chooses, as a writable stream (a promise of one, or of
// null): asked for where the web view offers a save picker (Chromium and
// WebView2) and the call comes from the person's click or key, which the
// picker needs. Null otherwise, or when the person cancels: the caller then
// saves through a download.
export function chooseFileStream(name) {
  if (typeof window.showSaveFilePicker !== 'function' || !navigator.userActivation?.isActive) return null;
  return window.showSaveFilePicker({ suggestedName: name, types: [{ description: 'MP4 video', accept: { 'video/mp4': ['.mp4'] } }] })
    .then((handle) => handle.createWritable())
    .catch((error) => {
      if (error?.name !== 'AbortError') console.warn(`LumoPlayer: ${name} is saved as a download (${error?.message ?? error})`);
      return null;
    });
}

// A benchmark's command-line options (`--name value`) and the lines it
// prints, kept to be written to the file `--out` names.
import { writeFileSync } from 'node:fs';

export function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? process.argv[at + 1] : fallback;
}

const lines = [];

export function say(line) {
  console.log(line);
  lines.push(line);
}

// Of several measurements, the middle one by `key` (the upper middle of an
// even count); entries whose key is not a number are left out, so a failed
// round cannot sit in the middle. Undefined when nothing is left.
export function medianBy(list, key = (value) => value) {
  const sorted = list.filter((entry) => Number.isFinite(key(entry))).sort((a, b) => key(a) - key(b));
  return sorted[Math.floor(sorted.length / 2)];
}

// Writes every line said so far to the `--out` file, when one was given.
export function saveReport() {
  const out = option('out', '');
  if (out) writeFileSync(out, `${lines.join('\n')}\n`);
}

// The wasm build's player entry points driven through the JavaScript import
// library, as the player script will drive them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { loadCore, root } from './core-module.mjs';

function recordingHost() {
  const calls = [];
  let nextHandle = 1;
  const host = new Proxy({}, {
    get(_, name) {
      return (...args) => {
        calls.push({ name, args });
        if (name === 'host_audio_sample_rate') return 48000;
        if (name.endsWith('_create') || name === 'host_audio_open' || name === 'host_timer_start') return nextHandle++;
        return 0;
      };
    },
  });
  return { host, calls };
}

function text(core, value) {
  const size = core.lengthBytesUTF8(value) + 1;
  const ptr = core._malloc(size);
  core.stringToUTF8(value, ptr, size);
  return ptr;
}

test('exports every entry point and callback of the player', async () => {
  const { core } = await loadCore({});
  for (const name of ['lp_create', 'lp_destroy', 'lp_start', 'lp_stop', 'lp_set_buffer_time',
    'lp_set_crypto_key', 'lp_enable_audio', 'lp_enable_video', 'lp_set_skip_loop_filter',
    'lp_skip_error_frame', 'lp_use_worker', 'lp_set_scale_mode', 'lp_on_data',
    'lp_on_packet', 'lp_video_tick', 'lp_stats_tick', 'lp_audio_pull', 'lp_set_pause', 'lp_set_volume',
    'lp_audio_state', 'lp_audio_resume', 'lp_set_view', 'lp_on_resize', 'resize_view',
    'lp_set_scale_level', 'lp_set_canvas_scale_level', 'lp_clear_view']) {
    assert.equal(typeof core[`_${name}`], 'function', name);
  }
});

test('a player starts a WebSocket loader, reads a stream and refuses data once stopped', async () => {
  const { host, calls } = recordingHost();
  const { core, printed } = await loadCore(host);
  core._lp_init(0, 0);
  calls.length = 0;
  const player = core._lp_create();
  assert.deepEqual(calls.map((c) => c.name),
    ['host_instance_created', 'host_audio_open', 'host_audio_sample_rate']);

  assert.equal(core._lp_start(player, text(core, 'wss://127.0.0.1:8443/live'), 0), 0);
  assert.ok(printed.includes('NetStream.Buffer.Empty'));
  const open = calls.find((c) => c.name === 'host_loader_open');
  assert.equal(core.UTF8ToString(open.args[1]), 'wss://127.0.0.1:8443/live');
  assert.equal(open.args[2], 1);
  const loaderCreate = calls.find((c) => c.name === 'host_loader_create');
  const onData = loaderCreate.args[1];

  // Feed the stream through the callback the core gave the loader, in 4 KiB pieces.
  const stream = readFileSync(path.join(root, 'build/fixtures/h264_aac.flv'));
  const chunk = core._malloc(4096);
  for (let pos = 0; pos < stream.length; pos += 4096) {
    const piece = stream.subarray(pos, pos + 4096);
    core.HEAPU8.set(piece, chunk);
    assert.equal(core.callback(onData, player, 2, chunk, piece.length), 0);
  }
  assert.equal(calls.filter((c) => c.name === 'host_script_data').length, 1);

  assert.equal(core._lp_stop(player), 0);
  assert.equal(core.callback(onData, player, 2, chunk, 16), -1001);
  assert.equal(core._lp_destroy(player, 1), 0);
  assert.ok(calls.some((c) => c.name === 'host_notice_release'));
});

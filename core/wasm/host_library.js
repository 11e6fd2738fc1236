// Emscripten library: the media core's imports (core/host.h). Each import calls
// the method of the same name on the host object the player script installs as
// Module.lumoHost; a host without that method answers 0, so the module can be
// exercised by partial hosts in checks. Callbacks arrive as function-table
// indices; the host calls them with Module.callback(index, ...args).
(function () {
  var names = [
    'host_init_hook', 'host_instance_created', 'host_hardware_threads',
    'host_timer_start', 'host_timer_cancel',
    'host_loader_create', 'host_loader_open', 'host_loader_abort', 'host_loader_release',
    'host_script_data',
    'host_audio_open', 'host_audio_sample_rate', 'host_audio_state', 'host_audio_resume',
    'host_audio_set_volume', 'host_audio_stop', 'host_audio_release',
    'host_request_webcodecs', 'host_request_mse', 'host_can_decode_h264', 'host_can_decode_h265',
    'host_feed_create', 'host_feed_configure', 'host_feed_packet', 'host_feed_close',
    'host_worker_create', 'host_worker_call', 'host_worker_destroy', 'host_script_directory_get',
    'host_record_open', 'host_record_write', 'host_record_finish',
    'host_notice_start', 'host_notice_release', 'host_notice_buffering', 'host_notice_buffer_full',
    'host_notice_buffer_empty', 'host_notice_stats', 'host_notice_sei', 'host_notice_error', 'host_notice_warning',
    'host_notice_picture', 'host_notice_video_info', 'host_notice_audio_info', 'host_notice_click',
    'host_picture_path', 'host_canvas_put_rgba', 'host_whole_picture',
  ];
  var library = {
    $lumoHostCall: function (name, args) {
      var host = Module['lumoHost'];
      var method = host && host[name];
      if (!method) return 0;
      var result = method.apply(host, args);
      return result === undefined ? 0 : result;
    },
  };
  names.forEach(function (name) {
    library[name + '__deps'] = ['$lumoHostCall'];
    library[name] = new Function('return lumoHostCall("' + name + '", arguments);');
  });
  mergeInto(LibraryManager.library, library);
})();

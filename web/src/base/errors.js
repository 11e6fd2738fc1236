// Typed errors: every failure a player reports is a record
//   { type, detail, message, fatal }  (and `status` for an HTTP error status)
// that a page can switch on. `type` is the chain that failed, `detail` names
// the cause, `message` is the plain text the status line shows, and `fatal`
// says the run cannot go on (a live connection may still be tried again).
// The codes are the core's failure codes (core/format/results.h): the loader
// reports its causes through them and the core's error notice carries them back.
export const ERROR_TYPES = Object.freeze({
  network: 'network',
  media: 'media',
  decryption: 'decryption',
  internal: 'internal',
});

// detail -> { code, type, fatal }
export const ERRORS = Object.freeze({
  loaderFailed: Object.freeze({ code: -10, type: ERROR_TYPES.network, fatal: true }),
  connectionRefused: Object.freeze({ code: -11, type: ERROR_TYPES.network, fatal: true }),
  connectionLost: Object.freeze({ code: -12, type: ERROR_TYPES.network, fatal: true }),
  streamEnded: Object.freeze({ code: -13, type: ERROR_TYPES.network, fatal: true }),
  httpStatus: Object.freeze({ code: -14, type: ERROR_TYPES.network, fatal: true }),
  badAddress: Object.freeze({ code: -15, type: ERROR_TYPES.network, fatal: true }),
  liveEnded: Object.freeze({ code: -16, type: ERROR_TYPES.network, fatal: true }),
  connectionsHeld: Object.freeze({ code: -17, type: ERROR_TYPES.network, fatal: false }),
  decoderFailed: Object.freeze({ code: -20, type: ERROR_TYPES.media, fatal: false }),
  badKey: Object.freeze({ code: -21, type: ERROR_TYPES.decryption, fatal: false }),
  videoStalled: Object.freeze({ code: -22, type: ERROR_TYPES.media, fatal: false }),
  audioStalled: Object.freeze({ code: -23, type: ERROR_TYPES.media, fatal: false }),
  workerFailed: Object.freeze({ code: -24, type: ERROR_TYPES.internal, fatal: false }),
  feedUnsupported: Object.freeze({ code: -25, type: ERROR_TYPES.media, fatal: false }),
  clocksApart: Object.freeze({ code: -26, type: ERROR_TYPES.media, fatal: false }),
  queueFull: Object.freeze({ code: -27, type: ERROR_TYPES.media, fatal: false }),
  outOfMemory: Object.freeze({ code: -30, type: ERROR_TYPES.internal, fatal: true }),
  coreLoadFailed: Object.freeze({ code: -31, type: ERROR_TYPES.internal, fatal: true }),
  notFlv: Object.freeze({ code: -1002, type: ERROR_TYPES.media, fatal: true }),
});

const byCode = new Map(Object.entries(ERRORS).map(([detail, { code }]) => [code, detail]));

// The record for a failure `detail` (a key of ERRORS) with its message.
export function typedError(detail, message, status = 0) {
  const known = ERRORS[detail] ? detail : 'loaderFailed';
  const { type, fatal } = ERRORS[known];
  const error = { type, detail: known, message: String(message), fatal };
  if (known === 'httpStatus') error.status = status;
  return Object.freeze(error);
}

// The record for one of the core's failure codes; an unknown code is a
// connection failure with no cause given, as the core itself takes it.
export function errorFromCode(code, message, status = 0) {
  return typedError(byCode.get(code) || 'loaderFailed', message, status);
}

// jbf.h - the jbf JBIG (ITU-T T.82) bi-level image encoder: context record, callbacks and entry points.
//
// C++ only: the interface is C-style (plain records, int results, callbacks with user data), but the header uses C++
// declarations (constexpr constants, type aliases) and the functions have C++ linkage, so C callers cannot link it.
//
// One JbfContext holds every piece of state of one encoding; the caller allocates it and passes it first to every
// call. The library keeps no other mutable state, writes no messages and allocates nothing itself: its one block of
// line memory comes from the caller's alloc handler and goes back through the free handler. Every call that returns
// an int returns the context's error word after the call (0 = success, else a JBF_ERR_ code). The error word is sticky: the first code
// recorded stays until the next successful jbfEncodeInitWithVersion, and every later gated call returns it without
// acting.
//
// Usual order: jbfEncodeInitWithVersion, parameter and handler setters, jbfEncodeWriteHeader, jbfEncodeStart,
// jbfEncodeLine per line (jbfEncodeATMove at stripe boundaries), jbfEncodeEnd; or jbfEncodeRun instead of the last
// three with a line input handler.
#pragma once
#include <cstddef>
#include <cstdint>

struct JbfContext;

// Returns a block of `size` bytes, or null.
using JbfAllocHandler = void* (*)(int32_t size, void* userData);
// Returns a block obtained from the alloc handler; may be called with null.
using JbfFreeHandler = void (*)(void* block, void* userData);
// Called during the parameter check with a fix code (JBF_FIX_), the current value and the suggested value, which it
// may overwrite; the suggestion as it leaves it is taken. The result is ignored.
using JbfParamFixHandler = int (*)(JbfContext* ctx, int code, uint32_t current, uint32_t* suggested, void* userData);
// Receives one byte (0 to 255) of the coded image. The result is ignored. A handler that fails records an error in
// the context with jbfSetError; the encoder then stops at its next gated call.
using JbfByteOutputHandler = int (*)(JbfContext* ctx, int byte, void* userData);
// Returns the next input byte in its low 8 bits.
using JbfByteInputHandler = int (*)(JbfContext* ctx, void* userData);
// Returns the next line's packed pixels (jbfGetLineBytes bytes, MSB first), readable until the next call; or null
// after recording an error with jbfSetError.
using JbfLineInputHandler = const uint8_t* (*)(JbfContext* ctx, void* userData);
// Line output counterpart of the line slot; its result is passed back to the caller of jbfIOLineOutput.
using JbfLineOutputHandler = int (*)(JbfContext* ctx, void* userData);
// Type of the shared byte and line I/O slots: each holds one of the handler types above, installed through the
// matching setter and called back as that type.
using JbfIOHandler = void (*)();

// The version and revision of this interface, to be passed to jbfEncodeInitWithVersion.
inline constexpr int JBF_VERSION = 1;
inline constexpr int JBF_REVISION = 5;

// State word values.
inline constexpr uint32_t JBF_STATE_INITIALIZED = 0x8001;  // parameters and handlers may be set
inline constexpr uint32_t JBF_STATE_CHECKED = 0x8002;      // parameters validated (header written if asked for)
inline constexpr uint32_t JBF_STATE_STARTED = 0x8008;      // line memory held, no stripe open
inline constexpr uint32_t JBF_STATE_STRIPE_OPEN = 0x8010;  // the current plane's coder is active
inline constexpr uint32_t JBF_STATE_ENDED = 0x8020;

// Error codes recorded by the library.
inline constexpr int JBF_ERR_VERSION = 1;         // version, revision or record size mismatch
inline constexpr int JBF_ERR_STATE = 3;           // operation not allowed now; AT move inside a stripe
inline constexpr int JBF_ERR_NO_LINE_INPUT = 4;   // no line input handler installed
inline constexpr int JBF_ERR_MEMORY = 5;          // line memory unavailable, or no free handler at the end
inline constexpr int JBF_ERR_AT_QUEUE_FULL = 9;   // more than 4 AT moves for one stripe
inline constexpr int JBF_ERR_NO_VLENGTH = 10;     // a new image height was needed but VLENGTH is clear
inline constexpr int JBF_ERR_INITIAL_LAYER = 11;  // initial layer is not 0
inline constexpr int JBF_ERR_LAYERS = 12;         // D is not 0
inline constexpr int JBF_ERR_PLANES = 13;         // P out of range (1 to 35 with profile 3, else exactly 1)
inline constexpr int JBF_ERR_HEIGHT = 15;         // YD is 0
inline constexpr int JBF_ERR_STRIPE_HEIGHT = 16;  // L0 is 0
inline constexpr int JBF_ERR_MX = 17;             // MX is 128 or more
inline constexpr int JBF_ERR_MY = 18;             // MY is not 0
inline constexpr int JBF_ERR_AT_TX = 19;          // AT offset out of range or on a template pixel
inline constexpr int JBF_ERR_AT_TY = 20;          // AT vertical offset above MY

// Fix codes passed to the parameter-fix handler, in the order the check offers them.
inline constexpr int JBF_FIX_INITIAL_LAYER = 0;  // initial layer; suggests 0
inline constexpr int JBF_FIX_LAYERS = 1;         // D; suggests 0
inline constexpr int JBF_FIX_PLANES = 2;         // P; suggests 1 (with profile 3 the current P)
inline constexpr int JBF_FIX_WIDTH = 3;          // XD; suggests the current XD
inline constexpr int JBF_FIX_HEIGHT = 4;         // YD; suggests the current YD, 0xFFFFFFFF when it is 0
inline constexpr int JBF_FIX_STRIPE_HEIGHT = 5;  // L0; suggests 128 with profile 1, else as for YD
inline constexpr int JBF_FIX_MX = 6;             // MX; suggests 127
inline constexpr int JBF_FIX_MY = 7;             // MY; suggests 0
inline constexpr int JBF_FIX_VLENGTH = 8;        // Options bit VLENGTH as 0 or 1; suggests 1

// Order byte bits.
inline constexpr int JBF_ORDER_HITOLO = 0x08;
inline constexpr int JBF_ORDER_SEQ = 0x04;
inline constexpr int JBF_ORDER_ILEAVE = 0x02;
inline constexpr int JBF_ORDER_SMID = 0x01;
// Options byte bits.
inline constexpr int JBF_OPT_LRLTWO = 0x40;
inline constexpr int JBF_OPT_VLENGTH = 0x20;
inline constexpr int JBF_OPT_TPDON = 0x10;
inline constexpr int JBF_OPT_TPBON = 0x08;
inline constexpr int JBF_OPT_DPON = 0x04;
inline constexpr int JBF_OPT_DPPRIV = 0x02;
inline constexpr int JBF_OPT_DPLAST = 0x01;

inline constexpr int JBF_MAX_PLANES = 36;
inline constexpr int JBF_AT_QUEUE_SLOTS = 64;

struct JbfATQueue {  // adaptive-template moves, kept in non-increasing order of line: the last entry is due next
  uint8_t count;
  uint32_t line[JBF_AT_QUEUE_SLOTS];  // line within the stripe at which the move takes effect
  int8_t tx[JBF_AT_QUEUE_SLOTS];
  uint8_t ty[JBF_AT_QUEUE_SLOTS];
};

struct JbfPlaneState {
  uint8_t resetPending;  // the next stripe starts afresh: TP flag, AT pixel, context states, reference lines
  uint8_t tpPrevious;    // 0x80: previous line was not typical, 0: it was
  JbfATQueue atQueue;    // moves of the stripe being coded
  int8_t atTx;           // AT offset in force, 0 = default position
  uint8_t atTy;
  uint8_t* refLine1;     // last line coded in this plane (next line's y-1)
  uint8_t* refLine2;     // the line before it (next line's y-2)
  uint32_t A;            // arithmetic coder registers
  uint32_t C;
  uint32_t CT;
  uint32_t pendingZeros;  // 0x00 bytes produced and not yet written
  uint32_t SC;            // 0xFF bytes held back until a carry is ruled out
  uint32_t BUFFER;        // last byte produced; above 0xFF when none is held
  uint8_t contextStates[1024];  // bit 7: more probable value, bits 0 to 6: probability state index
};

struct JbfContext {
  uint32_t error;
  uint32_t profile;
  uint8_t autoParamFix;
  JbfParamFixHandler paramFixHandler;
  void* paramFixUserData;
  JbfAllocHandler allocHandler;
  void* allocUserData;
  JbfFreeHandler freeHandler;
  void* freeUserData;
  uint8_t templateKind;  // 0 to 2: two-line template, 3 to 5: three-line; default, near or far AT pixel
  const uint8_t* curReadPtr;
  const uint8_t* upReadPtr;
  const uint8_t* up2ReadPtr;
  uint32_t curWindow;
  uint32_t upWindow;
  uint32_t up2Window;
  const uint8_t* atReadPtr;
  uint32_t atWindow;
  uint32_t atShift;
  JbfATQueue atPending;  // moves requested for the next stripe
  uint8_t initialLayer;
  uint8_t differentialLayers;
  uint8_t planes;
  uint32_t imageWidth;
  uint32_t imageHeight;
  uint32_t stripeHeight;
  uint8_t atMaxHorizOffset;
  uint8_t atMaxVertOffset;
  uint8_t order;
  uint8_t options;
  uint8_t* lineMemory;
  uint8_t* curLine;
  uint8_t* upLine;
  uint8_t* up2Line;
  uint32_t currentPlane;
  uint32_t currentStripe;
  uint32_t currentLine;  // next line within the current plane's image
  JbfPlaneState planeState[JBF_MAX_PLANES];
  uint32_t state;
  uint8_t putback[8];
  uint32_t putbackCount;
  JbfIOHandler byteHandler;
  JbfIOHandler lineHandler;
  void* byteUserData;
  void* lineUserData;
};

// --- Lifecycle and entry points -----------------------------------------------------------------------------------

// Prepares the context for a new image with the defaults of `profile` (3: up to 35 planes, Order 2; 1: stripe-height
// fix suggestion 128). Succeeds only for JBF_VERSION, JBF_REVISION and recordSize == sizeof(JbfContext), and then
// clears any previous error; otherwise records JBF_ERR_VERSION and changes nothing else. Does not return line memory
// still held.
int jbfEncodeInitWithVersion(JbfContext* ctx, uint32_t profile, int version, int revision, size_t recordSize);
// Install the byte output handler and the line input handler (JBF_STATE_INITIALIZED only); null installs the
// default.
int jbfEncodeSetOutputHandler(JbfContext* ctx, JbfByteOutputHandler handler, void* userData);
int jbfEncodeSetInputHandler(JbfContext* ctx, JbfLineInputHandler handler, void* userData);
// Validates the parameters (fixing them first when enabled) and writes the 20-byte image header; on a failed check
// writes nothing and stays in JBF_STATE_INITIALIZED.
int jbfEncodeWriteHeader(JbfContext* ctx);
// Validates the parameters if the header was not written, then obtains the line memory. Writes nothing.
int jbfEncodeStart(JbfContext* ctx);
// Requests an adaptive-template move to offset tx at `line` of the next stripe and writes its ATMOVE segment at once.
// Only at a stripe boundary (else JBF_ERR_STATE); JBF_ERR_AT_QUEUE_FULL, JBF_ERR_AT_TX and JBF_ERR_AT_TY still
// write the segment.
int jbfEncodeATMove(JbfContext* ctx, uint32_t line, int tx);
// Codes one line (jbfGetLineBytes bytes, MSB first; the buffer may be reused at once). Ends the stripe at its last
// line. A line after the last one of the image is ignored with result 0.
int jbfEncodeLine(JbfContext* ctx, const uint8_t* line);
// Ends the image: after fewer lines than the height, closes the open stripe and writes NEWLEN (VLENGTH set) or
// records JBF_ERR_NO_VLENGTH. Always returns the line memory, whatever the outcome.
int jbfEncodeEnd(JbfContext* ctx);
// Start, every line from the line input handler, and end in one call; the image header is not written. On an error
// the line memory is released at once and the error returned.
int jbfEncodeRun(JbfContext* ctx);

// The handlers installed by jbfEncodeInitWithVersion: discards the byte; records JBF_ERR_NO_LINE_INPUT and returns
// null.
int defaultByteOutputHandler(JbfContext* ctx, int byte, void* userData);
const uint8_t* defaultLineInputHandler(JbfContext* ctx, void* userData);

// --- Parameter accessors ------------------------------------------------------------------------------------------
// Getters report 0 while an error is recorded; jbfGetError alone returns the error word unconditionally.

uint32_t jbfGetImageWidth(const JbfContext* ctx);
uint32_t jbfGetImageHeight(const JbfContext* ctx);
uint32_t jbfGetLineBytes(const JbfContext* ctx);
uint32_t jbfGetStripeHeight(const JbfContext* ctx);
uint32_t jbfGetPlanes(const JbfContext* ctx);
uint32_t jbfGetATMaxHorizOffset(const JbfContext* ctx);
uint32_t jbfGetCurrentPlane(const JbfContext* ctx);
uint32_t jbfGetCurrentStripe(const JbfContext* ctx);
// The next line's number within its stripe; L0 once the image is complete.
uint32_t jbfGetCurrentLineInStripe(const JbfContext* ctx);
// The next line's number within its plane; YD once every line of every plane is coded.
uint32_t jbfGetCurrentLineInImage(const JbfContext* ctx);
uint32_t jbfGetOrder(const JbfContext* ctx);
uint32_t jbfGetOptions(const JbfContext* ctx);
int jbfGetError(const JbfContext* ctx);
// Records `code` only when no error is recorded yet.
int jbfSetError(JbfContext* ctx, int code);

// Setters: JBF_STATE_INITIALIZED only; store the low bits of the value without range checks.
int jbfSetAutoParamFix(JbfContext* ctx, int enable);
int jbfSetImageSize(JbfContext* ctx, uint32_t width, uint32_t height);
int jbfSetStripeHeight(JbfContext* ctx, uint32_t lines);
int jbfSetPlanes(JbfContext* ctx, int planes);
int jbfSetATMaxHorizOffset(JbfContext* ctx, int offset);
int jbfSetOrder(JbfContext* ctx, int order);
int jbfSetOptions(JbfContext* ctx, int options);
// Handler setters: any state, as long as no error is recorded.
int jbfSetAllocHandler(JbfContext* ctx, JbfAllocHandler handler, void* userData);
int jbfSetFreeHandler(JbfContext* ctx, JbfFreeHandler handler, void* userData);
int jbfSetParamFixHandler(JbfContext* ctx, JbfParamFixHandler handler, void* userData);

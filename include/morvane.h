/*
 * morvane: a decoder of CCITT Group 4 fax images (ITU-T T.6, with the code
 * tables of ITU-T T.4) into raw packed pixel rows.
 *
 *   int morvane(const char *input_path, const char *output_path,
 *               int width, int line_limit);
 *
 * Decodes the bare T.6 bit stream in input_path (no header, no fill, most
 * significant bit of each byte first, ending at EOFB; bytes after the EOFB
 * are never read) and writes the rows to output_path, which is created or
 * emptied.
 *
 * Output format: each row is `width` bits, one bit per pixel, 1 for black and
 * 0 for white, first pixel in the most significant bit, padded with 0 bits to
 * a whole byte: ceil(width / 8) bytes a row, rows one after another with
 * nothing between them.  A page of N rows closed by EOFB gives N + 1 rows:
 * the first EOL of the EOFB finishes one more row, which repeats row N - 1
 * (all white when N is 0 or 1).  Only rows numbered below 8000 are written;
 * later rows are decoded and counted but not written.
 *
 * Result:
 *   input cannot be opened                       0, output not touched
 *   output cannot be opened                      0, output left as it was
 *   output cannot be written or closed           0, rows lost (a full disk)
 *   width above 5000                             0, neither file opened
 *   N rows closed by EOFB                        N      (N + 1 rows written)
 *   input ends after N rows, without EOFB        N + 1  (N rows written)
 *   empty input                                  1      (empty output)
 *   input holding only the EOFB                  0      (one white row)
 *   fault ends the page in row k                 k      (rows before k)
 *   symbol overflow in a mode code of row k,
 *     followed by an EOL                         k - 1  (rows before k)
 *   negative width                               1      (empty output)
 *
 * Faults in the coded data are reported as text lines on standard error; an
 * unexpected end of input also writes "-1" to standard output.  The result
 * and these messages are the only report of faults.
 *
 * Limits:
 *   - width from 0 to 5000; wider rows are refused with result 0.
 *   - line_limit is stored but has no effect on the output or the result.
 *   - One call at a time per process: the decoder keeps its state in static
 *     storage and locks nothing, so calls must not overlap, from one thread
 *     or several.  Calls in sequence are independent.
 *   - Nothing is allocated; the tables are built when the library is loaded.
 *
 * Calling convention: the C default (cdecl) on 32-bit Windows, stated by
 * MORVANE_CALL; the DLL exports the undecorated name "morvane" at ordinal 1.
 * On Windows the declaration is dllimport (the import libraries morvane.lib
 * and libmorvane.dll.a hold __imp__morvane and _morvane); define
 * MORVANE_NO_DLLIMPORT for a plain declaration.
 */
#ifndef MORVANE_H
#define MORVANE_H

#if defined(_WIN32)
#define MORVANE_CALL __cdecl
#else
#define MORVANE_CALL
#endif

#if defined(_WIN32) && (defined(MORVANE_BUILDING) || defined(MORVANE_NO_DLLIMPORT))
#define MORVANE_API
#elif defined(_WIN32)
#define MORVANE_API __declspec(dllimport)
#elif defined(MORVANE_BUILDING)
#define MORVANE_API __attribute__((visibility("default")))
#else
#define MORVANE_API
#endif

/* The limits above, for callers: the widest row, and the line number from
 * which rows are no longer written (rows 1 to 7999 are). */
#define MORVANE_MAX_WIDTH 5000
#define MORVANE_ROW_WRITE_LIMIT 8000

#ifdef __cplusplus
extern "C" {
#endif

MORVANE_API int MORVANE_CALL morvane(const char *input_path, const char *output_path, int width,
                                     int line_limit);

#ifdef __cplusplus
}
#endif

#endif

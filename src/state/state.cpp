#include "state/state.h"

// Static storage: every field is zero, every cell WHITE and no code tables
// until the load-time set-up runs.
decoder_record decoder_state;

// Until a call says otherwise: the widest row the buffers hold, and the
// row write limit as page length limit.
void set_defaults(decoder_record &s) {
    s.width = 5000;
    s.line_limit = 8000;
}

#include "state/state.h"

// Static storage: every field is zero, every cell WHITE and both lookup
// tables empty until the load-time set-up runs.
decoder_record decoder_state;

// Until a call says otherwise: the widest row the buffers hold, and the
// row write limit as page length limit.
void set_defaults() {
    decoder_state.width = 5000;
    decoder_state.line_limit = 8000;
}

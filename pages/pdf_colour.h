// How a 1-bit PDF image is shown: which of its two sample values the page
// shows black.  CCITTFaxDecode gives one component a pixel; the image's
// colour space and Decode array say what that sample is.
//
//   /DeviceGray, /CalGray, /ICCBased with N 1: the sample is the grey
//     level after Decode (0 black, 1 white);
//   /Indexed over any base: the sample (after Decode) is an index into the
//     palette, and each entry's brightness in its base says black or white;
//   /ImageMask true (and an image's explicit /Mask): a stencil, which
//     paints its 0 samples (Decode [1 0]: its 1 samples), shown black;
//   /Separation and /DeviceN of one colorant: the sample is a tint (1 the
//     colorant's full strength), shown through its tint function
//     (exponential, sampled or PostScript calculator) in the alternate
//     space, as its brightness says; noted.
//
// A sample whose brightness is below one half is black.  Where both
// sample values come out alike (a palette of two colours of the same
// brightness, say), the image shows one colour: it is written so, noted.
#ifndef MORVANE_PDF_COLOUR_H
#define MORVANE_PDF_COLOUR_H

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

namespace pages {

struct sample_look {
    bool black[2] = {true, false};  // sample value 0, 1 (as the filter gives it): shown black
    double brightness[2] = {0, 1};  // 0 black .. 1 white, for the notes
    std::string note;               // why the image is not plainly black and white, or ""
};

// The look of an image's samples from its dictionary (an inline image's
// abbreviations too), with the resources its /ColorSpace name may name.
sample_look look_of_samples(QPDFObjectHandle dict, QPDFObjectHandle resources, bool inline_image);

}  // namespace pages

#endif

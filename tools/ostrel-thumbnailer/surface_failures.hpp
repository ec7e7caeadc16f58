#pragma once
// How many image surfaces cairo could not make in this process so far.
//
// poppler draws an image it cannot get a surface for as nothing, and says
// nothing: under the address-space cap a large image leaves a blank page.
// This program defines cairo_image_surface_create itself, passing each call
// on to cairo's and counting the ones that fail, so a page drawn in part is
// told from a whole one.
int surface_failures();

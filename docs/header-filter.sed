# Doxygen input filter for include/kelox_32.h: the header's plain C comments
# are its reference, so they become doc comments here, and the header stays
# plain C89 for its readers. A comment before a declaration documents it; a
# comment after code on the same line documents that code.
1s,^/\*$,/** @file,
/^#include/b
# Section banners stay plain: the @defgroup after each one names the page.
/^\/\* ----/b
s,^\([ \t]*\)/\*\([^*]\),\1/**\2,
s,^\([ \t]*\)/\*$,\1/**,
s,\([^ \t/][^/]*\)/\* ,\1/**< ,

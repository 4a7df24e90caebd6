//! C entry points for memchr's `memmem::Finder` and `memmem::FinderRev`.
use memchr::memmem::{Finder, FinderRev};
use std::slice;

unsafe fn bytes<'a>(p: *const u8, n: usize) -> &'a [u8] {
    if n == 0 { &[] } else { slice::from_raw_parts(p, n) }
}

#[no_mangle]
pub unsafe extern "C" fn memchr_finder_new(needle: *const u8, n: usize) -> *mut Finder<'static> {
    Box::into_raw(Box::new(Finder::new(bytes(needle, n)).into_owned()))
}

#[no_mangle]
pub unsafe extern "C" fn memchr_finder_find(f: *const Finder<'static>, hay: *const u8, n: usize) -> isize {
    match (*f).find(bytes(hay, n)) { Some(i) => i as isize, None => -1 }
}

#[no_mangle]
pub unsafe extern "C" fn memchr_finder_free(f: *mut Finder<'static>) {
    drop(Box::from_raw(f));
}

#[no_mangle]
pub unsafe extern "C" fn memchr_finder_rev_new(needle: *const u8, n: usize) -> *mut FinderRev<'static> {
    Box::into_raw(Box::new(FinderRev::new(bytes(needle, n)).into_owned()))
}

#[no_mangle]
pub unsafe extern "C" fn memchr_finder_rev_rfind(f: *const FinderRev<'static>, hay: *const u8, n: usize) -> isize {
    match (*f).rfind(bytes(hay, n)) { Some(i) => i as isize, None => -1 }
}

#[no_mangle]
pub unsafe extern "C" fn memchr_finder_rev_free(f: *mut FinderRev<'static>) {
    drop(Box::from_raw(f));
}

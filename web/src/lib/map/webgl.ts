// Whether this browser can draw a map at all: asked before the map library
// is fetched, so a browser without WebGL never downloads it.
export function hasWebGL(): boolean {
  try {
    const c = document.createElement('canvas');
    return !!(c.getContext('webgl2') || c.getContext('webgl'));
  } catch {
    return false;
  }
}

// jsdom has <dialog> without its modal methods; the app's dialogs need them.
if (typeof HTMLDialogElement !== 'undefined' && !HTMLDialogElement.prototype.showModal) {
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.open = true;
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.open = false;
    this.dispatchEvent(new Event('close'));
  };
}

// jsdom does not scroll; the router restores scroll positions on every screen change.
if (typeof window !== 'undefined') window.scrollTo = () => {};

// jsdom has no blob URLs; the map library makes one for its worker as it loads.
if (typeof window !== 'undefined' && !URL.createObjectURL) URL.createObjectURL = () => 'blob:test';

// jsdom draws nothing; saying so quietly keeps its "not implemented" noise out of the output.
if (typeof HTMLCanvasElement !== 'undefined') HTMLCanvasElement.prototype.getContext = (() => null) as never;

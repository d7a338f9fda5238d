// What the photo viewer shows, and the sizes of one signed photo link.
export interface ViewerItem {
  kind: 'photo' | 'video';
  /** The picture shown (a photo's preview); unused for videos. */
  preview: string;
  /** The file as uploaded: a video plays from it. */
  original: string;
  caption: string;
  alt: string;
}

export type PhotoSize = 'thumb' | 'preview' | 'original';

// One signature covers every size of a photo, so a link changes size in place.
export function sized(url: string, size: PhotoSize): string {
  return url.replace(/([?&]size=)(thumb|preview|original)(?=&|$)/, `$1${size}`);
}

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

// A listed photo or video as the viewer shows it; a video plays from its file.
export function viewerItem(
  p: { media_type?: string; preview_url?: string; original_url?: string; thumbnail_url?: string },
  caption: string,
  alt: string,
): ViewerItem {
  const original = p.original_url ?? (p.thumbnail_url ? sized(p.thumbnail_url, 'original') : '');
  if (p.media_type === 'video') return { kind: 'video', preview: '', original, caption, alt };
  return { kind: 'photo', preview: p.preview_url ?? (p.thumbnail_url ? sized(p.thumbnail_url, 'preview') : original), original, caption, alt };
}

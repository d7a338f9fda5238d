// What happens to a chosen file before it is sent: sent as it is, turned
// into a JPEG first, or refused with the reason.
export const MAX_BYTES = 100 * 1024 * 1024;

export type Destination = 'trip' | 'album';
export type Plan =
  | { action: 'send'; as: 'photo' | 'video' }
  | { action: 'convert' }
  | { action: 'refuse'; reason: 'tooBig' | 'type' | 'videoToAlbum' };

const SENT = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/bmp', 'image/tiff']);
// The server cannot read these; the browser can draw them onto a canvas.
const CONVERTED = new Set(['image/webp', 'image/avif', 'image/heic', 'image/heif']);

export function planFor(file: { type: string; size: number }, to: Destination): Plan {
  if (file.size > MAX_BYTES) return { action: 'refuse', reason: 'tooBig' };
  const type = file.type.toLowerCase();
  if (SENT.has(type)) return { action: 'send', as: 'photo' };
  if (CONVERTED.has(type)) return { action: 'convert' };
  if (type.startsWith('video/')) return to === 'trip' ? { action: 'send', as: 'video' } : { action: 'refuse', reason: 'videoToAlbum' };
  return { action: 'refuse', reason: 'type' };
}

// Draws the picture on a canvas and takes it back as a JPEG; a browser that
// cannot decode the type (HEIC in most) rejects.
export async function toJpeg(file: File): Promise<File> {
  const bitmap = await createImageBitmap(file);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')!.drawImage(bitmap, 0, 0);
  bitmap.close();
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
  if (!blob) throw new Error('no JPEG');
  return new File([blob], file.name.replace(/\.[^.]*$/, '') + '.jpg', { type: 'image/jpeg' });
}

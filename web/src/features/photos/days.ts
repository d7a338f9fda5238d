// Photos by the day they were taken, and the words that name one photo.
import type { Photo } from './types';

export interface PhotoDay {
  /** The calendar day, YYYY-MM-DD. */
  day: string;
  photos: Photo[];
}

// A capture time is the camera's wall clock, kept as if it were UTC; an upload
// time is a real moment, which falls on the day of the viewer's clock.
export function dayOf(photo: Photo, timeZone?: string): string {
  if (photo.taken_at) return photo.taken_at.slice(0, 10);
  const parts = new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(new Date(photo.created_at));
  const part = (type: string) => parts.find((p) => p.type === type)?.value ?? '';
  return `${part('year')}-${part('month')}-${part('day')}`;
}

// The lists come newest first; a day seen again later in a page (a photo
// without capture time among others) joins its earlier group.
export function groupByDay(photos: Photo[], timeZone?: string): PhotoDay[] {
  const days: PhotoDay[] = [];
  const byDay = new Map<string, PhotoDay>();
  for (const photo of photos) {
    const day = dayOf(photo, timeZone);
    let group = byDay.get(day);
    if (!group) {
      group = { day, photos: [] };
      byDay.set(day, group);
      days.push(group);
    }
    group.photos.push(photo);
  }
  return days.sort((a, b) => (a.day < b.day ? 1 : a.day > b.day ? -1 : 0));
}

// A video's key ends in "<uuid>-<the uploaded file name>".
export function videoName(r2Key: string): string {
  const last = r2Key.slice(r2Key.lastIndexOf('/') + 1);
  const m = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-(.+)$/i.exec(last);
  return m ? m[1] : last;
}

// Positioned photos: coordinates equal to 0 are left out by the server.
export const positioned = (p: Photo): p is Photo & { lat: number; lng: number } =>
  typeof p.lat === 'number' && typeof p.lng === 'number';

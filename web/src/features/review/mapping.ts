// The timeline as the Review screen shows it: days with their places and
// photos, one gallery for the viewer in that order, and the stops for the map.
import type { PlotStop } from '../../lib/map/plot';
import { sized, type ViewerItem } from '../../lib/photos';
import type { Timeline, TimelinePhoto } from './types';

export interface ShownPhoto {
  id: string;
  thumb: string;
  alt: string;
  /** Where it opens in the gallery. */
  index: number;
}

export interface ShownPlace {
  /** The element and map mark of this entry (a place can be on several days). */
  key: string;
  placeId: string;
  name: string;
  notes: string;
  visited: boolean;
  photos: ShownPhoto[];
}

export interface ShownDay {
  day: number;
  date?: string;
  places: ShownPlace[];
  photos: ShownPhoto[];
}

export interface Review {
  days: ShownDay[];
  gallery: ViewerItem[];
  stops: PlotStop[];
}

export function reviewOf(tl: Timeline, dateText: (value: string) => string): Review {
  const gallery: ViewerItem[] = [];
  const stops: PlotStop[] = [];
  const show = (list: TimelinePhoto[] | null, dayDate: string | undefined, place: string): ShownPhoto[] =>
    (list ?? [])
      // A video has no thumbnail: the photo screens play it, this one does not list it.
      .filter((p) => p.thumbnail_url)
      .map((p) => {
        const when = p.taken_at ?? dayDate;
        const alt = [when ? dateText(when) : '', place].filter(Boolean).join(', ');
        gallery.push({ kind: 'photo', preview: sized(p.thumbnail_url, 'preview'), original: sized(p.thumbnail_url, 'original'), caption: alt, alt });
        return { id: p.id, thumb: p.thumbnail_url, alt, index: gallery.length - 1 };
      });

  const days = tl.days.map((d) => {
    const places = (d.places ?? []).map((e, i) => {
      const key = `stop-${d.day_number}-${i}`;
      stops.push({ id: key, day: d.day_number, name: e.place.name, lat: e.place.lat, lng: e.place.lng });
      return {
        key,
        placeId: e.place.id,
        name: e.place.name,
        notes: e.personal_notes ?? '',
        visited: !!e.visited_at,
        photos: show(e.photos, d.date, e.place.name),
      };
    });
    return { day: d.day_number, date: d.date, places, photos: show(d.photos, d.date, '') };
  });
  return { days, gallery, stops };
}

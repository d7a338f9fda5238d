// The plan as map marks: every stop in the order the screen lists it.
import type { PlotPoint, PlotStop } from '../../lib/map/plot';
import { allLists, type Itinerary } from './itinerary';
import type { TripPlaceRow } from './types';

// The list form of a stop also names where its access points are.
type Located = TripPlaceRow & {
  arrival_place_lat?: number;
  arrival_place_lng?: number;
  departure_place_lat?: number;
  departure_place_lng?: number;
};

function access(name: string | undefined, lat: number | undefined, lng: number | undefined): PlotPoint | null {
  return name !== undefined || lat !== undefined ? { name: name ?? '', lat, lng } : null;
}

export function planStops(it: Itinerary): PlotStop[] {
  return allLists(it).flatMap((list) =>
    list.stops.map((r: Located) => ({
      id: r.id,
      day: list.day,
      name: r.place_name,
      lat: r.lat,
      lng: r.lng,
      arrival: access(r.arrival_place_name, r.arrival_place_lat, r.arrival_place_lng),
      departure: access(r.departure_place_name, r.departure_place_lat, r.departure_place_lng),
    })),
  );
}

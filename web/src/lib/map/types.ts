// What a map draws: numbered or labelled markers and route lines, all in
// plain coordinates so a screen never touches the map library itself.
export interface MapMarker {
  id: string;
  lat: number;
  lng: number;
  /** Short text inside the marker: a stop number, a count. */
  label?: string;
  /** Accessible name and hover text. */
  title: string;
  color?: string;
  kind?: 'stop' | 'access' | 'place' | 'event' | 'photo' | 'pin';
}

export interface MapLine {
  id: string;
  /** [lng, lat] pairs, as GeoJSON has them. */
  coordinates: [number, number][];
  color?: string;
}

export interface MapBounds {
  south: number;
  west: number;
  north: number;
  east: number;
}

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
  /** A small picture inside the marker. */
  image?: string;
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

/** A point of a clustered layer (a photo map): near points merge into circles
 *  sized by their count, a tap on one zooms in, and single points show as
 *  markers with their picture. */
export interface MapPoint {
  id: string;
  lat: number;
  lng: number;
  title: string;
  /** A small picture for the point's marker. */
  image?: string;
}

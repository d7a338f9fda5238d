// The only module that touches the map library. Loaded on first use, with the
// library's stylesheet, so no screen pays for it before it shows a map.
import maplibregl from 'maplibre-gl';
import 'maplibre-gl/dist/maplibre-gl.css';
import { mapStyle, type TileSource } from './tiles';
import { ROUTE } from './plot';
import type { MapBounds, MapLine, MapMarker } from './types';

export interface MapEvents {
  click(lat: number, lng: number): void;
  marker(id: string): void;
  moved(bounds: MapBounds): void;
  tilesFailed(): void;
}

// Tiles that fail this often mean the background is gone, not one bad tile.
const TILE_FAILURES = 3;

export class MapEngine {
  private map: maplibregl.Map;
  private marks: maplibregl.Marker[] = [];
  private lines: MapLine[] = [];
  private failures = 0;
  private ready = false;

  constructor(container: HTMLElement, tiles: TileSource, private events: MapEvents, locale: Record<string, string> = {}) {
    this.map = new maplibregl.Map({
      container,
      style: mapStyle(tiles),
      center: [0, 20],
      zoom: 1,
      maxZoom: 19,
      attributionControl: { compact: true },
      cooperativeGestures: false,
      locale,
    });
    this.map.addControl(new maplibregl.NavigationControl({ showCompass: false }), 'top-right');
    this.map.on('load', () => {
      this.map.addSource('lines', { type: 'geojson', data: this.collection() });
      this.map.addLayer({
        id: 'lines',
        type: 'line',
        source: 'lines',
        layout: { 'line-join': 'round', 'line-cap': 'round' },
        paint: { 'line-color': ['get', 'color'], 'line-width': 4, 'line-opacity': 0.85 },
      });
      this.ready = true;
    });
    this.map.on('click', (e) => events.click(e.lngLat.lat, e.lngLat.lng));
    this.map.on('moveend', () => {
      const b = this.map.getBounds();
      events.moved({ south: b.getSouth(), west: b.getWest(), north: b.getNorth(), east: b.getEast() });
    });
    this.map.on('error', (e) => {
      if ((e as { sourceId?: string }).sourceId !== 'tiles' || ++this.failures !== TILE_FAILURES) return;
      events.tilesFailed();
    });
  }

  setMarkers(markers: MapMarker[]): void {
    for (const m of this.marks) m.remove();
    this.marks = markers.map((m) => {
      const mark = new maplibregl.Marker({ element: markElement(m, this.events) }).setLngLat([m.lng, m.lat]).addTo(this.map);
      // Adding a mark names it generically; it keeps the place's name.
      mark.getElement().setAttribute('aria-label', m.title);
      return mark;
    });
  }

  setLines(lines: MapLine[]): void {
    this.lines = lines;
    if (this.ready) (this.map.getSource('lines') as maplibregl.GeoJSONSource).setData(this.collection());
  }

  // Everything drawn in view; a single place closer in.
  fit(markers: MapMarker[]): void {
    if (markers.length === 0) return;
    const bounds = new maplibregl.LngLatBounds();
    for (const m of markers) bounds.extend([m.lng, m.lat]);
    this.map.fitBounds(bounds, { padding: 48, maxZoom: 15, duration: 0 });
  }

  resize(): void {
    this.map.resize();
  }

  destroy(): void {
    this.map.remove();
  }

  private collection(): GeoJSON.FeatureCollection {
    return {
      type: 'FeatureCollection',
      features: this.lines.map((l) => ({
        type: 'Feature',
        properties: { id: l.id, color: l.color ?? ROUTE },
        geometry: { type: 'LineString', coordinates: l.coordinates },
      })),
    };
  }
}

// Marks are HTML, so their numbers need no font from a glyph server.
function markElement(m: MapMarker, events: MapEvents): HTMLElement {
  const el = document.createElement('button');
  el.type = 'button';
  el.className = `wk-mark wk-mark-${m.kind ?? 'stop'}`;
  el.textContent = m.label ?? '';
  el.title = m.title;
  el.dataset.mark = m.id;
  if (m.color) el.style.setProperty('--mark', m.color);
  el.addEventListener('click', (e) => {
    e.stopPropagation();
    events.marker(m.id);
  });
  return el;
}

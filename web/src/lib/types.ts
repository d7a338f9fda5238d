// Shapes that more than one feature reads; each feature keeps its own beside it.
export interface UserRef {
  id: string;
  name: string;
  role: string;
}
